// What a start does with the hidden files a save cut short left in the save, backup and data
// folders: a whole image is put back under its name, anything else of ours goes, and nothing that
// is not ours, or that a write of this run may still be making, is touched.
#include "Models/AppSettings.h"
#include "Platform/DurableFile.h"
#include "Platform/MemorySettingsStore.h"
#include "Services/SavedElsewhere.h"
#include "Utilities/LeftoverFiles.h"
#include "Utilities/StoreFile.h"
#include "support/FileAge.h"
#include "support/LoggedMessages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <optional>

namespace {

constexpr int kHour = 3600;
// Younger than the margin a start leaves to writes that may still be going on.
constexpr int kFresh = 10;

QByteArray encoded(const char* format)
{
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format));
    return buffer.data();
}

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QDateTime aMinuteAgo()
{
    return QDateTime::currentDateTimeUtc().addSecs(-60);
}

class LeftoverScreenshotsTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& folder : {pictures, backup, data}) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
    }
    QStringList filesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // The hidden name a save to the final name writes under.
    static QString temporaryNameFor(const QString& folder, const QString& finalName)
    {
        QFile file;
        EXPECT_TRUE(DurableFile::openTemporaryBeside(QDir(folder).filePath(finalName), file));
        file.remove();
        return QFileInfo(file.fileName()).fileName();
    }

    QTemporaryDir dir;
    const QString pictures = dir.filePath(QStringLiteral("Pictures/Quillshot"));
    const QString backup = dir.filePath(QStringLiteral("Backup"));
    const QString data = dir.filePath(QStringLiteral("data/Quillshot"));
    const QByteArray png = encoded("png");
    const QByteArray jpeg = encoded("jpeg");
};

TEST_F(LeftoverScreenshotsTest, AWholeImageIsPutBackUnderItsNameAndACutOneGoes)
{
    const QString shot = QStringLiteral("Screenshot 2025-03-07 at 9.05.0");
    const QString cutAt64 = QString(64, QLatin1Char('a'));
    // A typed name too long for its hidden name to hold whole.
    const QString typed = QString(80, QChar(0x622a));
    enum class Fate { kept, removed, putBack };
    const struct Row {
        QString folder;
        QString name;
        QByteArray bytes;
        int age;
        Fate fate;
        // Where a whole image ends.
        QString putBackAs = {};
    } rows[] = {
        {pictures, "." + shot + "3 PM.png.k3x9f1.part", png, kHour, Fate::putBack, shot + "3 PM.png"},
        // Its name taken meanwhile: the next free number, the other file as it was.
        {pictures, "." + shot + "4 PM.png.a1.part", png, kHour, Fate::putBack, shot + "4 PM (2).png"},
        {pictures, shot + "4 PM.png", "the user's own", kHour, Fate::kept},
        {pictures, QStringLiteral(".report.JPG.b2.part"), jpeg, kHour, Fate::putBack,
         QStringLiteral("report.JPG")},
        {pictures, QStringLiteral(".photo.jpeg.c3.part"), jpeg.left(jpeg.size() / 2), kHour, Fate::removed},
        {pictures, "." + shot + "5 PM.png.d4.part", png.chopped(1), kHour, Fate::removed},
        // A JPEG's bytes under a PNG's name: not what that save wrote.
        {pictures, "." + shot + "6 PM.png.e5.part", jpeg, kHour, Fate::removed},
        // A save of this run may be about to rename it.
        {pictures, "." + shot + "7 PM.png.f6.part", png, kFresh, Fate::kept},
        // A long typed name: the start that its hidden name could hold, and still its extension.
        {pictures, temporaryNameFor(pictures, typed + ".png"), png, kHour, Fate::putBack,
         typed.chopped(1) + ".png"},
        {pictures, temporaryNameFor(pictures, typed + ".png"), png.chopped(1), kHour, Fate::removed},
        // A typed name cut at 64 characters, as an earlier version cut it, keeps no extension: which
        // image it was is not known.
        {pictures, "." + cutAt64 + ".g7.part", png, kHour, Fate::removed},
        // Not ours, or a recovered recording's copy, which the recordings' salvage takes care of.
        {pictures, QStringLiteral(".Screenshot.png.TOOLONG1.part"), png, kHour, Fate::kept},
        {pictures, QStringLiteral("x.part"), png, kHour, Fate::kept},
        {pictures, QStringLiteral(".Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4.h8.part"), "movie",
         kHour, Fate::kept},
        // A backup copy, and an annotated one numbered as a save is rather than as markup is.
        {backup, "." + shot + "9 PM.png.i9.part", png, kHour, Fate::putBack, shot + "9 PM.png"},
        {backup, QStringLiteral(".shot-annotated.png.j1.part"), png, kHour, Fate::putBack,
         QStringLiteral("shot-annotated (2).png")},
        {backup, QStringLiteral("shot-annotated.png"), "the earlier one", kHour, Fate::kept},
        // A save at a quit that its own folder refused, and a state file's write.
        {data, "." + shot + "8 PM.jpg.k2.part", jpeg, kHour, Fate::putBack, shot + "8 PM.jpg"},
        {data, QStringLiteral(".sync-outbox.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp"), "[", kHour,
         Fate::removed},
    };
    for (const Row& row : rows) {
        ASSERT_NO_FATAL_FAILURE(FileAge::put(QDir(row.folder).filePath(row.name), row.bytes, row.age));
    }

    const LeftoverFiles::Cleanup cleanup = LeftoverFiles::remove({pictures, backup, data}, aMinuteAgo());

    QMap<QString, QStringList> expectedFiles;
    QStringList putBack;
    int removed = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.toStdString());
        const QString path = QDir(row.folder).filePath(row.name);
        switch (row.fate) {
        case Fate::kept:
            expectedFiles[row.folder] << row.name;
            EXPECT_EQ(contentsOf(path), row.bytes);
            break;
        case Fate::removed:
            ++removed;
            break;
        case Fate::putBack: {
            const QString restored = QDir(row.folder).filePath(row.putBackAs);
            expectedFiles[row.folder] << row.putBackAs;
            putBack << restored;
            EXPECT_EQ(contentsOf(restored), row.bytes);
            EXPECT_EQ(
                LoggedMessages::containing(QStringLiteral("Put back \"%1\" in \"").arg(row.putBackAs)).size(),
                1);
            break;
        }
        }
    }
    for (const QString& folder : {pictures, backup, data}) {
        QStringList expected = expectedFiles.value(folder);
        expected.sort();
        EXPECT_EQ(filesIn(folder), expected) << folder.toStdString();
    }
    QStringList restored = cleanup.restored;
    restored.sort();
    putBack.sort();
    EXPECT_EQ(restored, putBack);
    EXPECT_EQ(cleanup.removed, removed);

    // What was put back is no leftover at the next start.
    const LeftoverFiles::Cleanup again = LeftoverFiles::remove({pictures, backup, data}, aMinuteAgo());
    EXPECT_TRUE(again.restored.isEmpty());
    EXPECT_EQ(again.removed, 0);
}

// A quit that gave up on a hung write and saved the image elsewhere names the temporary file it
// left: that image is removed, not put back a second time; the others are put back as ever.
TEST_F(LeftoverScreenshotsTest, AnImageAlreadySavedElsewhereIsRemovedEvenWhenWhole)
{
    const QString saved = QDir(pictures).filePath(QStringLiteral(".Screenshot 1.png.a1.part"));
    const QString savedCut = QDir(pictures).filePath(QStringLiteral(".Screenshot 2.png.b2.part"));
    const QString savedYoung = QDir(pictures).filePath(QStringLiteral(".Screenshot 3.png.c3.part"));
    const QString other = QDir(pictures).filePath(QStringLiteral(".Screenshot 4.png.d4.part"));
    FileAge::put(saved, png, kHour);
    FileAge::put(savedCut, png.left(100), kHour);
    FileAge::put(savedYoung, png, kFresh);
    FileAge::put(other, png, kHour);
    // The quit named the folder by a link to it.
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(pictures, link));
    const QString savedByLink = link + QStringLiteral("/.Screenshot 1.png.a1.part");
    QFile::remove(SavedElsewhere::path());
    SavedElsewhere::add({QStringLiteral("/elsewhere/Screenshot 1.png"), pictures, {savedByLink, savedCut}},
                        std::chrono::seconds(5));
    SavedElsewhere::add({QStringLiteral("/elsewhere/Screenshot 3.png"), pictures, {savedYoung}},
                        std::chrono::seconds(5));

    const qsizetype countsBefore =
        LoggedMessages::containing(QStringLiteral("Removed 2 temporary file(s)")).size();
    LeftoverFiles::removeInBackground({pictures}, {savedByLink, savedCut, savedYoung});
    QThreadPool::globalInstance()->waitForDone();

    EXPECT_EQ(filesIn(pictures),
              (QStringList{QStringLiteral(".Screenshot 3.png.c3.part"), QStringLiteral("Screenshot 4.png")}));
    EXPECT_EQ(
        LoggedMessages::containing(QStringLiteral("Removed \".Screenshot 1.png.a1.part\" in \"")).size(), 1);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("its image was saved elsewhere")).size(), 2);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Put back \"Screenshot 4.png\"")).size(), 1);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Put back \"Screenshot 1.png\"")).size(), 0);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Removed 2 temporary file(s)")).size(),
              countsBefore + 1);
    // Only what went is forgotten: the young one waits in the record for a later start.
    EXPECT_EQ(SavedElsewhere::abandonedParts(), QStringList{savedYoung});
    QFile::remove(SavedElsewhere::path());
}

// The files a quit named are looked at by their paths, so that one in a folder no start looks in
// any more (the save folder changed since) goes too. What is settled is what is gone for good; what
// may still be there later, young or in a folder that is missing, is not.
TEST_F(LeftoverScreenshotsTest, AHiddenFileSavedElsewhereIsSettledByItsPathOnceItCanBeGone)
{
    const QString earlierFolder = dir.filePath(QStringLiteral("earlier shots"));
    ASSERT_TRUE(QDir().mkpath(earlierFolder));
    const struct Row {
        const char* name;
        QString path;
        // How old the file is; none when there is no file.
        std::optional<int> age;
        bool remains;
        bool settled;
    } rows[] = {
        {"old and whole, in a folder looked at", pictures + "/.Screenshot 1.png.a1.part", kHour, false, true},
        {"young", pictures + "/.Screenshot 2.png.b2.part", kFresh, true, false},
        {"in a folder no longer looked at", earlierFolder + "/.Screenshot 3.png.c3.part", kHour, false, true},
        {"gone from its folder", pictures + "/.Screenshot 4.png.d4.part", std::nullopt, false, true},
        {"in a folder that is missing", dir.filePath("unmounted/.Screenshot 5.png.e5.part"), std::nullopt,
         false, false},
        // Not a file a save writes: the record named it wrongly, and it is the user's.
        {"not one of ours", earlierFolder + "/Screenshot 6.png", kHour, true, true},
    };
    QSet<QString> alreadySaved;
    for (const Row& row : rows) {
        if (row.age) {
            ASSERT_NO_FATAL_FAILURE(FileAge::put(row.path, png, *row.age));
        }
        alreadySaved.insert(row.path);
    }

    const LeftoverFiles::Cleanup cleanup =
        LeftoverFiles::remove({pictures, data}, aMinuteAgo(), alreadySaved);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QFileInfo::exists(row.path), row.remains);
        EXPECT_EQ(cleanup.settled.contains(row.path), row.settled);
    }
    EXPECT_TRUE(cleanup.restored.isEmpty());
    EXPECT_EQ(cleanup.removed, 2);
    EXPECT_EQ(filesIn(pictures), QStringList{QStringLiteral(".Screenshot 2.png.b2.part")});
    const QStringList removedElsewhere =
        LoggedMessages::containing(QStringLiteral("Removed \".Screenshot 3.png.c3.part\" in \""));
    ASSERT_EQ(removedElsewhere.size(), 1);
    EXPECT_TRUE(removedElsewhere.first().endsWith(QStringLiteral(": its image was saved elsewhere")))
        << removedElsewhere.first().toStdString();
}

// A save at a quit whose own folder failed lands in the default screenshots folder, else in the
// app's data folder: a start looks there whatever folder the settings name.
TEST(LeftoverFoldersTest, TheDefaultScreenshotsAndDataFoldersAreLookedAtWhateverTheSettings)
{
    MemorySettingsStore store;
    AppSettings settings(&store);
    QTemporaryDir elsewhere;
    settings.setSavePath(elsewhere.filePath(QStringLiteral("shots")));
    settings.setBackupPath(elsewhere.filePath(QStringLiteral("copies")));

    const QStringList folders = LeftoverFiles::foldersOf(settings);
    for (const QString& folder : {settings.savePath(), *settings.backupPath(), AppSettings::defaultSavePath(),
                                  StoreFile::applicationDataFolder()}) {
        EXPECT_TRUE(folders.contains(folder)) << folder.toStdString();
    }
    EXPECT_EQ(folders.size(), QSet<QString>(folders.begin(), folders.end()).size());
}

} // namespace
