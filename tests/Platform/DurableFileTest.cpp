#include "Platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Status = DurableFile::Contents::Status;

class DurableFileTest : public testing::Test {
protected:
    QString pathIn(const QString& name) const { return m_dir.filePath(name); }

    QString write(const QString& name, const QByteArray& bytes = "x")
    {
        QFile file(pathIn(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    static void age(const QString& path, int seconds)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds),
                                     QFileDevice::FileModificationTime));
    }

private:
    QTemporaryDir m_dir;
};

// Only a regular file is ever opened: a named pipe would block the open for good, a device
// could be read without end.
TEST_F(DurableFileTest, ReadsOnlyRegularFiles)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(pathIn(QStringLiteral("pipe"))).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(pathIn(QStringLiteral("folder"))));
    write(QStringLiteral("file"), "content");
    ASSERT_TRUE(QFile::link(pathIn(QStringLiteral("pipe")), pathIn(QStringLiteral("link-to-pipe"))));

    const struct {
        QString path;
        Status status;
        const char* reason;
    } cases[] = {
        {pathIn(QStringLiteral("file")), Status::read, ""},
        {pathIn(QStringLiteral("missing")), Status::missing, ""},
        {pathIn(QStringLiteral("file/inside")), Status::missing, ""},
        {pathIn(QStringLiteral("pipe")), Status::notRegular, "named pipe"},
        {pathIn(QStringLiteral("link-to-pipe")), Status::notRegular, "named pipe"},
        {pathIn(QStringLiteral("folder")), Status::notRegular, "folder"},
        {QStringLiteral("/dev/zero"), Status::notRegular, "device"},
        {QStringLiteral("/proc/self/mem"), Status::unreadable, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const DurableFile::Contents contents = DurableFile::read(c.path);
        EXPECT_EQ(contents.status, c.status);
        EXPECT_TRUE(contents.reason.contains(QLatin1String(c.reason))) << contents.reason.toStdString();
    }
    EXPECT_EQ(DurableFile::read(pathIn(QStringLiteral("file"))).bytes, QByteArray("content"));
}

TEST_F(DurableFileTest, ReplaceKeepsThePermissionsAndLeavesNoTemporaryFile)
{
    const QString path = write(QStringLiteral("state.json"), "old");
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_FALSE(DurableFile::replace(path, "new").has_value());
    EXPECT_EQ(DurableFile::read(path).bytes, QByteArray("new"));
    EXPECT_EQ(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden), QStringList{"state.json"});

    // A folder that isn't there: the reason comes back and nothing is left.
    const std::optional<QString> failure =
        DurableFile::replace(pathIn(QStringLiteral("gone/state.json")), "x");
    ASSERT_TRUE(failure.has_value());
    EXPECT_FALSE(failure->isEmpty());
}

TEST_F(DurableFileTest, SettingAsideNeverReplacesAnEarlierCopy)
{
    const QString path = write(QStringLiteral("state.json"), "first");
    const std::optional<QString> first = DurableFile::setAside(path);
    ASSERT_TRUE(first.has_value());
    write(QStringLiteral("state.json"), "second");
    const std::optional<QString> second = DurableFile::setAside(path);
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    EXPECT_EQ(DurableFile::read(*first).bytes, QByteArray("first"));
    EXPECT_EQ(DurableFile::read(*second).bytes, QByteArray("second"));
    EXPECT_TRUE(QFileInfo(*first).fileName().startsWith(QStringLiteral("state.json.corrupt-")));

    QString reason;
    EXPECT_FALSE(DurableFile::setAside(pathIn(QStringLiteral("missing")), &reason).has_value());
    EXPECT_FALSE(reason.isEmpty());
}

TEST(DurableFileNames, TemporaryNamesAreOnlyOurOwn)
{
    const struct {
        const char* name;
        bool temporary;
        // The name an image's temporary file was to take; none for any other.
        const char* finalName = "";
    } cases[] = {
        {".Screenshot 2025-03-07 at 9.05.03 PM.png.1h3kz9a.part", true,
         "Screenshot 2025-03-07 at 9.05.03 PM.png"},
        {".Screenshot 2025-03-07 at 9.05.03 PM (2).jpeg.0.part", true,
         "Screenshot 2025-03-07 at 9.05.03 PM (2).jpeg"},
        {".notes.PNG.abc.part", true, "notes.PNG"},
        {".a.b.png.abc.part", true, "a.b.png"},
        // A typed name long enough to be cut at 64 characters.
        {".aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.zz.part", true,
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {".sync-outbox.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp", true},
        {".Quillshot.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp", true},
        // The user's own files, and ours that are not temporary.
        {"Quillshot.json.backup", false},
        {"Quillshot.json.201225", false},
        {"sync-outbox.json.Ab3dE9", false},
        {"cloud-mapping.json.x1Y2z3", false},
        {"x.part", false},
        {".x.part", false},
        {".holiday.mov.abc.part", false},
        {".Screenshot.png.TOOLONG1.part", false},
        {"Screenshot.png.abc.part", false},
        {".notes.json.tmp", false},
        {"sync-outbox.json", false},
        {"sync-outbox.json.corrupt-20250307-210503", false},
        {"sync-outbox.json.lock", false},
        {"other.json.Ab3dE9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurableFile::isTemporaryName(QString::fromUtf8(c.name)), c.temporary) << c.name;
        EXPECT_EQ(DurableFile::finalNameOf(QString::fromUtf8(c.name)), QString::fromUtf8(c.finalName))
            << c.name;
    }
}

// A start can put a whole image back only under a name it knows: the hidden name keeps the final
// one whole whenever it fits the file system's 255 bytes.
TEST_F(DurableFileTest, TemporaryNamesKeepTheFinalNameWheneverItFits)
{
    for (const qsizetype length : {40, 200, 243}) {
        SCOPED_TRACE(length);
        const QString finalName = QString(length - 4, QLatin1Char('n')) + QStringLiteral(".png");
        QFile file;
        ASSERT_TRUE(DurableFile::openTemporaryBeside(pathIn(finalName), file));
        const QString written = QFileInfo(file.fileName()).fileName();
        file.close();
        file.remove();
        EXPECT_EQ(DurableFile::finalNameOf(written), length <= 200 ? finalName : finalName.left(64));
    }
}

TEST_F(DurableFileTest, RemovesOnlyOldTemporaryFiles)
{
    const QString old = write(QStringLiteral(".Screenshot.png.abc.part"));
    age(old, 120);
    const QString oldState =
        write(QStringLiteral(".sync-outbox.json.0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e.tmp"));
    age(oldState, 120);
    const QString fresh = write(QStringLiteral(".Screenshot.png.def.part"));
    const QString users = write(QStringLiteral("x.part"));
    age(users, 120);
    // Named like ours but not a regular file of ours: left alone.
    ASSERT_TRUE(QFile::link(users, pathIn(QStringLiteral(".link.png.abc.part"))));
    ASSERT_TRUE(QDir().mkpath(pathIn(QStringLiteral(".folder.png.abc.part"))));
    ASSERT_TRUE(QDir().mkpath(pathIn(QStringLiteral("sub"))));
    const QString nested = write(QStringLiteral("sub/.Screenshot.png.abc.part"));
    age(nested, 120);

    EXPECT_EQ(DurableFile::removeTemporaryFiles(pathIn(QString()), QDateTime::currentDateTime().addSecs(-60)),
              2);
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_FALSE(QFileInfo::exists(oldState));
    for (const QString& kept : {fresh, users, nested, pathIn(QStringLiteral(".folder.png.abc.part"))}) {
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    }
    EXPECT_TRUE(QFileInfo(pathIn(QStringLiteral(".link.png.abc.part"))).isSymLink());
    EXPECT_EQ(
        DurableFile::removeTemporaryFiles(pathIn(QStringLiteral("missing")), QDateTime::currentDateTime()),
        0);
}

} // namespace
