// The files and folders the platform layer creates have the user's permissions, whatever a library
// did to the process's mask at that moment.
#include "Platform/UserFileMode.h"
#include "Platform/DurableFile.h"
#include "Platform/FileSettingsStore.h"
#include "Platform/FileWriteLock.h"
#include "Platform/XdgAutostartService.h"
#include "support/NarrowedUmask.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

TEST(UserFileModeTest, TheUsersMaskIsTheOneReadAndTheProcessKeepsItsOwn)
{
    // umask returns the mask it replaces; it is kept so the end of the test can put the process
    // back as it found it.
    const mode_t original = ::umask(027);
    // The mask in force is 027, so the expected modes are 0666 and 0777 with those bits cleared:
    // 0640 for files and 0750 for folders.
    UserFileMode::readUserMask();
    EXPECT_EQ(UserFileMode::userMask(), 027u);
    EXPECT_EQ(UserFileMode::fileMode(), 0640u);
    EXPECT_EQ(UserFileMode::folderMode(), 0750u);
    // A library narrowing the mask afterwards changes neither.
    ::umask(077);
    // A narrower mask set after reading does not change the file mode, so the mode comes from what
    // was read, not from the mask in force now.
    EXPECT_EQ(UserFileMode::fileMode(), 0640u);
    // umask hands back the mask it replaces, and 077 shows that fileMode() did not set the mask
    // back to the one it read.
    EXPECT_EQ(::umask(original), 077u) << "reading left the process's mask as it was";
    // Read again under the restored mask so that later tests see the real mask and not 027.
    UserFileMode::readUserMask();
}

// Each case creates its entry while narrowed is in scope, and it expects the mode the user gets
// without narrowing: 0644 for files and 0755 for folders, compared as octal strings from modeOf.
TEST(UserFileModeTest, WhatThePlatformLayerCreatesHasTheUsersPermissions)
{
    QTemporaryDir dir;
    const auto in = [&dir](const char* name) { return dir.filePath(QString::fromUtf8(name)); };
    const NarrowedUmask narrowed;
    const struct {
        const char* what;
        // Creates it and returns its path.
        std::function<QString()> create;
        const char* mode;
    } cases[] = {
        {"a state file written anew",
         [&] {
             // nullopt is how replace reports success.
             EXPECT_EQ(DurableFile::replace(in("state.json"), "{}"), std::nullopt);
             return in("state.json");
         },
         "0644"},
        {"a screenshot's temporary file, which becomes the screenshot",
         [&] {
             QFile file;
             EXPECT_TRUE(DurableFile::openTemporaryBeside(in("shot.png"), file));
             // The name is read before file goes out of scope, and the mode is checked on that
             // path afterwards.
             return file.fileName();
         },
         "0644"},
        {"a movie made and locked for its writer",
         [&] {
             EXPECT_TRUE(FileWriteLock::create(in("movie.tmp.mp4")));
             return in("movie.tmp.mp4");
         },
         "0644"},
        {"folders made one inside the other",
         [&] {
             EXPECT_TRUE(UserFileMode::makeFolders(in("a/b/c")));
             // Checking the outer folder as well shows that every level made on the way gets the
             // user's mode, not only the last one.
             EXPECT_EQ(NarrowedUmask::modeOf(in("a")), "0755");
             return in("a/b/c");
         },
         "0755"},
        {"the settings file, in a folder made for it",
         [&] {
             FileSettingsStore store(in("config/Quillshot/Quillshot.json"));
             // The test relies on setValue writing the file, and its folder, at once; otherwise
             // modeOf below would find nothing to read.
             store.setValue(QStringLiteral("key"), 1);
             EXPECT_EQ(NarrowedUmask::modeOf(in("config/Quillshot")), "0755");
             return in("config/Quillshot/Quillshot.json");
         },
         "0644"},
        {"the autostart entry, in a folder made for it",
         [&] {
             XdgAutostartService autostart(in("xdg/autostart/quillshot.desktop"));
             EXPECT_EQ(autostart.setEnabled(true), std::nullopt);
             EXPECT_EQ(NarrowedUmask::modeOf(in("xdg/autostart")), "0755");
             return autostart.entryPath();
         },
         "0644"},
    };
    for (const auto& c : cases) {
        // Names the case in any failure that follows.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(NarrowedUmask::modeOf(c.create()), c.mode);
    }
}

// What the user set stays as it is: a folder that was there, a file that is replaced.
TEST(UserFileModeTest, WhatIsThereKeepsItsPermissions)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("private"));
    ASSERT_TRUE(QDir().mkdir(folder));
    // The modes are set by hand before narrowing and stand in for choices the user made.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    const QString state = dir.filePath(QStringLiteral("state.json"));
    ASSERT_EQ(DurableFile::replace(state, "{}"), std::nullopt);
    ASSERT_EQ(::chmod(QFile::encodeName(state).constData(), 0600), 0);
    const QString entry = dir.filePath(QStringLiteral("autostart/quillshot.desktop"));
    XdgAutostartService autostart(entry);
    ASSERT_EQ(autostart.setEnabled(true), std::nullopt);
    ASSERT_EQ(::chmod(QFile::encodeName(entry).constData(), 0640), 0);

    // Narrowed only from here on, so the setup above ran under the ordinary mask.
    const NarrowedUmask narrowed;
    EXPECT_TRUE(UserFileMode::makeFolders(folder + QStringLiteral("/inside")));
    // An existing folder keeps its 0700 while the new one inside it gets 0755.
    EXPECT_EQ(NarrowedUmask::modeOf(folder), "0700");
    EXPECT_EQ(NarrowedUmask::modeOf(folder + QStringLiteral("/inside")), "0755");
    EXPECT_EQ(DurableFile::replace(state, "{\"a\":1}"), std::nullopt);
    // Replacing the file keeps 0600 rather than giving the new copy 0644.
    EXPECT_EQ(NarrowedUmask::modeOf(state), "0600");
    EXPECT_EQ(autostart.setEnabled(true), std::nullopt);
    // Enabling an entry that is already enabled keeps the 0640 that was set.
    EXPECT_EQ(NarrowedUmask::modeOf(entry), "0640");
}

TEST(UserFileModeTest, FoldersThatCannotBeMadeSayWhy)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file"));
    QFile blocker(file);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A regular file in the way gives not_a_directory, for itself and for any path below it;
    // /proc/self takes no new entries and an empty path names nothing, and both of these give
    // no_such_file_or_directory.
    const struct {
        QString path;
        std::errc reason;
    } cases[] = {
        {file, std::errc::not_a_directory},
        {file + QStringLiteral("/inside/deeper"), std::errc::not_a_directory},
        {QStringLiteral("/proc/self/new"), std::errc::no_such_file_or_directory},
        {QString(), std::errc::no_such_file_or_directory},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        std::error_code error;
        EXPECT_FALSE(UserFileMode::makeFolders(c.path, &error));
        EXPECT_EQ(error, c.reason);
    }
    // Starting from io_error shows that success clears the error, not merely that it leaves it
    // alone.
    std::error_code error = std::make_error_code(std::errc::io_error);
    // A doubled slash and a trailing slash are accepted; the folder made is dir/made.
    EXPECT_TRUE(UserFileMode::makeFolders(dir.path() + QStringLiteral("//made/"), &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("made"))).isDir());
}

} // namespace
