// The libraries loaded on first use come from the folder beside the binary's, once; a missing one
// is a clear failure, not a crash.
#include "Platform/OptionalLibrary.h"
#include "Platform/MediaLibrary.h"
#include "Platform/TextRecognitionLibrary.h"
#include "support/ScopedWarningCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(OptionalLibraryTest, TheMediaAndTextRecognitionLibrariesLoadOnceFromBesideTheBinary)
{
    QString error;
    // load() returns the library's table or null, filling `error` on failure.
    const MediaLibrary* media = MediaLibrary::load(&error);
    ASSERT_NE(media, nullptr) << qPrintable(error);
    // A second load returns the same pointer, so the library is loaded once and reused.
    EXPECT_EQ(MediaLibrary::load(), media);
    QTemporaryDir folder;
    MovieWriterSettings settings;
    EXPECT_NE(media->createMovieWriter(folder.filePath(QStringLiteral("a.mp4")), settings), nullptr);
    // Probing a movie that does not exist fails and fills `error`.
    EXPECT_FALSE(media->probeMovie(folder.filePath(QStringLiteral("none.mp4")), &error));
    EXPECT_FALSE(error.isEmpty());

    const TextRecognitionLibrary* ocr = TextRecognitionLibrary::load(&error);
    ASSERT_NE(ocr, nullptr) << qPrintable(error);
    EXPECT_NE(ocr->createRecognizer(), nullptr);
}

TEST(OptionalLibraryTest, AMissingLibraryFailsWithTheLoadersReasonLoggedOnce)
{
    ScopedWarningCapture warnings;
    QString error;
    // Asks for an entry table from a library that cannot be found, which must give null with the
    // library's name in the reason.
    EXPECT_EQ(OptionalLibrary::table("libquillshot-missing.so", "entry", &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("libquillshot-missing.so"))) << qPrintable(error);
    QString again;
    EXPECT_EQ(OptionalLibrary::table("libquillshot-missing.so", "entry", &again), nullptr);
    // The failure is remembered: the second call gives the same reason without loading again.
    EXPECT_EQ(again, error);
    // Only the first attempt logs a warning.
    EXPECT_EQ(ScopedWarningCapture::lines().filter(QStringLiteral("libquillshot-missing.so")).size(), 1);
}

} // namespace
