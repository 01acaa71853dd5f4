/*
 * Tests the service that switches starting at login on and off by writing or removing a desktop
 * entry file. It covers the standard entry path, writing and removing the entry, deciding from an
 * existing file whether the entry counts as enabled, and failures that must report an error and
 * leave the files as they were. Every test except the first hands the service a path inside a
 * temporary folder.
 */
#include "Platform/XdgAutostartService.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates any missing parent folders, then truncates. An ASSERT here only returns from this
// helper, not from the calling test.
void write(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

TEST(XdgAutostartServiceTest, TheEntryLivesInTheUsersAutostartFolder)
{
    // The standard entry lives under the writable generic config location.
    EXPECT_EQ(XdgAutostartService::standardEntryPath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                  QStringLiteral("/autostart/quillshot.desktop"));
}

TEST(XdgAutostartServiceTest, EnablingWritesTheEntryAndDisablingRemovesIt)
{
    QTemporaryDir home;
    // The config/autostart folders do not exist yet, so enabling must create them.
    XdgAutostartService autostart(home.filePath(QStringLiteral("config/autostart/quillshot.desktop")));
    EXPECT_FALSE(autostart.isEnabled());

    EXPECT_EQ(autostart.setEnabled(true), std::nullopt);
    EXPECT_TRUE(autostart.isEnabled());
    QFile entry(autostart.entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    entry.close();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=quillshot --background\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    // Enabling again keeps one whole entry.
    EXPECT_EQ(autostart.setEnabled(true), std::nullopt);
    // The folder must hold exactly one file after the second enable, with nothing left over from
    // the rewrite.
    EXPECT_EQ(QDir(QFileInfo(autostart.entryPath()).path()).entryList(QDir::Files).size(), 1);

    EXPECT_EQ(autostart.setEnabled(false), std::nullopt);
    EXPECT_FALSE(QFile::exists(autostart.entryPath()));
    EXPECT_FALSE(autostart.isEnabled());
    // Disabling what is not there is no failure.
    EXPECT_EQ(autostart.setEnabled(false), std::nullopt);
}

TEST(XdgAutostartServiceTest, AnEntryTheDesktopSwitchedOffDoesNotCount)
{
    QTemporaryDir home;
    const QString path = home.filePath(QStringLiteral("autostart/quillshot.desktop"));
    // One service and one path serve every case, so isEnabled must read the current file each time
    // rather than keep an earlier answer.
    XdgAutostartService autostart(path);
    const struct {
        QByteArray text;
        bool enabled;
    } cases[] = {
        {"[Desktop Entry]\nExec=quillshot --background\n", true},
        {"[Desktop Entry]\nHidden=true\n", false},
        {"[Desktop Entry]\nHidden = True\n", false},
        {"[Desktop Entry]\nHidden=false\n", true},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        // Keys of other groups are not the entry's.
        {"[Desktop Entry]\nName=Quillshot\n[Desktop Action x]\nHidden=true\n", true},
    };
    for (const auto& entry : cases) {
        // Each case replaces the whole file with its text.
        write(path, entry.text);
        EXPECT_EQ(autostart.isEnabled(), entry.enabled) << entry.text.constData();
    }
}

TEST(XdgAutostartServiceTest, FailuresSayWhatWentWrongAndChangeNothing)
{
    QTemporaryDir home;
    // A file where the autostart folder should be: the entry cannot be written.
    write(home.filePath(QStringLiteral("blocked/autostart")), "not a folder");
    XdgAutostartService blocked(home.filePath(QStringLiteral("blocked/autostart/quillshot.desktop")));
    const std::optional<QString> writeFailure = blocked.setEnabled(true);
    ASSERT_TRUE(writeFailure);
    // The error text must name the autostart folder.
    EXPECT_TRUE(writeFailure->contains(QStringLiteral("autostart"))) << writeFailure->toStdString();
    EXPECT_FALSE(blocked.isEnabled());

    // A folder where the entry should be: it cannot be removed, and it is no entry.
    const QString path = home.filePath(QStringLiteral("stuck/autostart/quillshot.desktop"));
    // Making a folder with a child inside at the entry's path means it cannot be removed as a
    // file.
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("/inside")));
    XdgAutostartService stuck(path);
    // A folder at the entry's path does not count as enabled.
    EXPECT_FALSE(stuck.isEnabled());
    const std::optional<QString> removeFailure = stuck.setEnabled(false);
    ASSERT_TRUE(removeFailure);
    // The failed removal left the folder in place.
    EXPECT_TRUE(QFileInfo(path).isDir());
}

} // namespace
