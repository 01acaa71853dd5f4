/*
 * Checks that a capture copied to the clipboard after a save can be pasted by another X client.
 * The first test saves and copies, then starts this same test binary, filtered to PasteSide, with
 * the saved file's path in an environment variable. It keeps its own event loop running until that
 * child exits, since the clipboard owner must answer the paste. PasteSide runs only when the
 * variable is set, and compares what it pastes with the saved file.
 */
#include "Models/AppSettings.h"
#include "Platform/FakeSoundPlayer.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PngEncoder.h"
#include "Services/FileService.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The child finds the saved path under this name; without it, PasteSide skips.
constexpr char kExpectedImage[] = "QUILLSHOT_CLIPBOARD_EXPECTED";

// A rectangle and text over the fill, so pixels that went wrong in the paste can't match by
// chance.
QImage capture()
{
    QImage image(240, 160, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QPainter painter(&image);
    painter.fillRect(QRect(20, 20, 100, 60), QColor(250, 220, 40));
    painter.drawText(QPoint(30, 130), QStringLiteral("clipboard"));
    return image;
}

// After a save with copying on, another X client pasting gets the image. The reading side is this
// binary again, started as a second process on the same display.
TEST(FileServiceClipboardScreenTest, AnotherClientPastesTheSavedImage)
{
    QTemporaryDir folder;
    MemorySettingsStore store;
    AppSettings settings(&store);
    settings.setSavePath(folder.path());
    FileService service(PngEncoder::createDefault(), std::make_unique<FakeSoundPlayer>());
    const QImage image = capture();
    const QString saved = service.save(image, settings).toLocalFile();
    service.copyToClipboard(image);
    // This process serves the clipboard, which is why it must keep running while the reader
    // pastes.
    EXPECT_TRUE(QGuiApplication::clipboard()->ownsClipboard());

    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kExpectedImage), saved);
    reader.setProcessEnvironment(environment);
    // Merged channels let the failure message show all of the child's test output.
    reader.setProcessChannelMode(QProcess::MergedChannels);
    reader.start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--gtest_filter=FileServiceClipboardScreenTest.PasteSide")});
    // The clipboard is served from this event loop while the reader waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reader.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(reader.exitCode(), 0) << reader.readAll().toStdString();
}

TEST(FileServiceClipboardScreenTest, PasteSide)
{
    const QString expectedPath = qEnvironmentVariable(kExpectedImage);
    if (expectedPath.isEmpty()) {
        GTEST_SKIP() << "runs only as the reading side of the test above";
    }
    // Not owning it proves the image comes from the other process.
    EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
    const QImage pasted = QGuiApplication::clipboard()->image();
    ASSERT_FALSE(pasted.isNull());
    // Both sides are converted, since the pasted image and the decoded file can come back in other
    // formats.
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32),
              QImage(expectedPath).convertToFormat(QImage::Format_RGB32));
}

} // namespace
