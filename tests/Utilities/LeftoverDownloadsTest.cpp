// Full images a crash cut short in the downloads folder: a start removes the ones the sync engine
// names, once they are old, and nothing else that lies there.
#include "Services/SyncService.h"
#include "Utilities/LeftoverFiles.h"
#include "support/FileAge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

TEST(LeftoverDownloadsTest, OnlyOurOwnOldDownloadsGo)
{
    QTemporaryDir folder;
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-60);
    // An hour older than the start.
    constexpr int kOld = 60 + 3600;
    const struct {
        const char* name;
        bool old;
        bool goes;
    } files[] = {
        {"image-Ab3xY9", true, true},     {"image-Ab3xY8", false, false}, // a download of this run
        {"image-Ab3xY", true, false},     {"image-Ab3xY9.png", true, false},
        {"my-image-Ab3xY9", true, false}, {"notes.txt", true, false},
    };
    for (const auto& file : files) {
        QFile made(folder.filePath(QLatin1String(file.name)));
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.write("bytes");
        made.close();
        if (file.old) {
            ASSERT_NO_FATAL_FAILURE(FileAge::backdate(made.fileName(), kOld));
        }
    }
    // A link of our name to a file elsewhere, and a folder of our name: neither is a download.
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("kept.png"));
    QFile(target).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(target, folder.filePath(QStringLiteral("image-Link12"))));
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("image-Fold12")));

    EXPECT_EQ(LeftoverFiles::removeDownloads(folder.path(), before), 1);
    for (const auto& file : files) {
        EXPECT_EQ(QFile::exists(folder.filePath(QLatin1String(file.name))), !file.goes) << file.name;
    }
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("image-Link12"))).isSymLink());
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("image-Fold12"))).isDir());
}

// The names the cleanup looks for are the names downloads get.
TEST(LeftoverDownloadsTest, ADownloadsFileIsNamedAsTheCleanupExpects)
{
    QTemporaryDir folder;
    for (int i = 0; i < 20; ++i) {
        QTemporaryFile file(folder.filePath(SyncService::downloadFileTemplate));
        ASSERT_TRUE(file.open());
        EXPECT_TRUE(SyncService::isDownloadFileName(QFileInfo(file.fileName()).fileName()))
            << file.fileName().toStdString();
    }
}

} // namespace
