/*
 * Checks the service's static naming helpers and its free-space query, with no recording running.
 * defaultFilename turns a start time into a movie name. uniqueOutputURLs picks a free final name
 * in a folder together with its temporary partner. moveWithoutReplacing refuses to overwrite a
 * file that is already there. Each test builds its own files in a temporary folder and compares
 * only names, contents or returned numbers.
 */
#include "Models/AppSettings.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Both constants are reused in every test: kBase is what defaultFilename makes of kStart, without
// its extension.
const QDateTime kStart(QDate(2025, 3, 5), QTime(14, 7, 9));
const QString kBase = QStringLiteral("Quillshot Recording 2025-03-05 at 14.07.09");

class RecordingServiceNamesTest : public testing::Test {
protected:
    // Writes five bytes, so a test can tell afterwards whether the file was replaced.
    void touch(const QString& name) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("movie");
    }
    QString nameOf(const QUrl& url) const { return QFileInfo(url.toLocalFile()).fileName(); }
    QUrl folder() const { return QUrl::fromLocalFile(dir.path()); }

    QTemporaryDir dir;
};

TEST_F(RecordingServiceNamesTest, DefaultFilenameUsesTheDateAndTimeOfTheStart) {
    EXPECT_EQ(RecordingService::defaultFilename(kStart), kBase + QStringLiteral(".mp4"));
}

TEST_F(RecordingServiceNamesTest, EmptyFolderGivesTheFirstChoiceAndItsTemporaryName) {
    // This only computes names; the folder is still empty afterwards.
    const auto urls = RecordingService::uniqueOutputURLs(folder(), kStart);
    EXPECT_EQ(nameOf(urls.finalURL), kBase + QStringLiteral(".mp4"));
    EXPECT_EQ(nameOf(urls.tempURL), kBase + QStringLiteral(".tmp.mp4"));
    EXPECT_EQ(QFileInfo(urls.finalURL.toLocalFile()).dir().path(), dir.path());
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "nothing is created on disk";
}

TEST_F(RecordingServiceNamesTest, TakenNamesAreNumberedFromTwo) {
    struct Case {
        QStringList existing;
        QString expectedStem;
    };
    // Each case starts from an empty folder. For example, with the base name's ".mp4" and "
    // (2).mp4" both taken, the next free stem is " (3)".
    const std::vector<Case> cases = {
        {{kBase + ".mp4"}, kBase + " (2)"},
        {{kBase + ".mp4", kBase + " (2).mp4"}, kBase + " (3)"},
        // An earlier movie finished in the QuickTime container also holds its name.
        {{kBase + ".mov"}, kBase + " (2)"},
        // A temporary file left behind may be the only copy of an earlier movie.
        {{kBase + ".tmp.mp4"}, kBase + " (2)"},
        {{kBase + ".tmp.mov", kBase + " (2).mov"}, kBase + " (3)"},
        // A folder under the name counts as taken too.
        {{kBase + ".mp4/"}, kBase + " (2)"},
    };
    for (const Case& c : cases) {
        QTemporaryDir scratch;
        for (const QString& name : c.existing) {
            // A trailing slash in a case marks a folder to make instead of a file.
            if (name.endsWith(QLatin1Char('/'))) {
                QDir(scratch.path()).mkdir(name.chopped(1));
            } else {
                QFile file(QDir(scratch.path()).filePath(name));
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            }
        }
        // The temporary name always follows the chosen stem, so both names are checked.
        const auto urls = RecordingService::uniqueOutputURLs(QUrl::fromLocalFile(scratch.path()), kStart);
        EXPECT_EQ(nameOf(urls.finalURL), c.expectedStem + ".mp4") << c.existing.join(", ").toStdString();
        EXPECT_EQ(nameOf(urls.tempURL), c.expectedStem + ".tmp.mp4") << c.existing.join(", ").toStdString();
    }
}

TEST_F(RecordingServiceNamesTest, MoveNeverReplacesAnExistingMovie) {
    touch(QStringLiteral("new.tmp.mp4"));
    touch(QStringLiteral("old.mp4"));
    const QUrl from = QUrl::fromLocalFile(dir.filePath(QStringLiteral("new.tmp.mp4")));
    // The move fails because the target exists, and the old file still holds its five bytes.
    EXPECT_FALSE(RecordingService::moveWithoutReplacing(from, QUrl::fromLocalFile(dir.filePath("old.mp4"))));
    QFile old(dir.filePath(QStringLiteral("old.mp4")));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("movie"));
    // The same source moves to a free name.
    EXPECT_TRUE(RecordingService::moveWithoutReplacing(from, QUrl::fromLocalFile(dir.filePath("fresh.mp4"))));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(QStringLiteral("fresh.mp4"))));
}

TEST_F(RecordingServiceNamesTest, FreeBytesOfAFolderOrMinusOneWhenUnreadable) {
    ScopedMemoryDefaults defaults;
    AppSettings settings;
    PermissionService permissions;
    // Built without a platform argument; freeBytes is then asked about the real temporary folder.
    RecordingService service(settings, permissions);
    EXPECT_GT(service.freeBytes(folder()), 0);
    // Minus one is returned both for a folder that does not exist and for an empty URL.
    EXPECT_EQ(service.freeBytes(QUrl::fromLocalFile(dir.filePath(QStringLiteral("no/such/folder")))), -1);
    EXPECT_EQ(service.freeBytes(QUrl()), -1);
}

} // namespace
