/*
 * Tests a settings store that keeps typed values in a JSON file. Each test uses its own file in a
 * temporary folder and reopens that path to check what reached disk. The cases cover: types
 * surviving a reopen, writes seen by a second store before the first is gone, an unparsable file
 * kept aside instead of overwritten, and an empty file read as an empty store.
 */
#include "Platform/QSettingsStore.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, and returns the path so a test can create and name its file in
// one step.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

TEST(QSettingsStoreTest, DefaultFileLivesInTheUsersConfigFolder) {
    QSettingsStore store;
    // The expected path is built from XDG_CONFIG_HOME alone, so the result depends on that
    // variable in the test's environment.
    EXPECT_EQ(store.filePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillshot/Quillshot.json"));
}

TEST(QSettingsStoreTest, ValuesKeepTheirTypesAcrossARestart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    {
        // The inner scope destroys this store before the reopen, so the checks read only what
        // reached the file.
        QSettingsStore store(path);
        store.setValue(QStringLiteral("flag"), true);
        store.setValue(QStringLiteral("count"), qlonglong(60));
        store.setValue(QStringLiteral("quality"), 0.75);
        store.setValue(QStringLiteral("text"), QStringLiteral("60"));
        store.setValue(QStringLiteral("quillshot.dotted.key"), QStringLiteral("kept"));
    }
    QSettingsStore reopened(path);
    EXPECT_EQ(reopened.boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(reopened.integerValue(QStringLiteral("count")), 60);
    EXPECT_EQ(reopened.numberValue(QStringLiteral("quality")), 0.75);
    // A typed getter gives an empty optional when the stored type differs: 0.75 is no integer,
    // "60" is no integer, 60 is no bool.
    EXPECT_FALSE(reopened.integerValue(QStringLiteral("quality")).has_value());
    EXPECT_EQ(reopened.stringValue(QStringLiteral("text")), QStringLiteral("60"));
    EXPECT_FALSE(reopened.integerValue(QStringLiteral("text")).has_value());
    EXPECT_FALSE(reopened.boolValue(QStringLiteral("count")).has_value());
    EXPECT_EQ(reopened.stringValue(QStringLiteral("quillshot.dotted.key")), QStringLiteral("kept"));
}

TEST(QSettingsStoreTest, WritesReachTheFileAtOnceAndRemovalSticks) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    QSettingsStore store(path);
    store.setValue(QStringLiteral("a"), QStringLiteral("x"));
    store.setValue(QStringLiteral("b"), QStringLiteral("y"));
    store.remove(QStringLiteral("a"));

    // A second store on the same file sees the writes without the first being destroyed.
    QSettingsStore other(path);
    EXPECT_FALSE(other.contains(QStringLiteral("a")));
    EXPECT_EQ(other.stringValue(QStringLiteral("b")), QStringLiteral("y"));
}

TEST(QSettingsStoreTest, UnreadableFileIsSetAsideNotOverwritten) {
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("settings.json")), "{ this is not json");

    QSettingsStore store(path);
    store.setValue(QStringLiteral("savePath"), QStringLiteral("/x"));

    // Writing triggers the set-aside: the old bytes survive unchanged elsewhere, and the new value
    // lands at the original path.
    ASSERT_FALSE(store.setAsidePath().isEmpty());
    QFile aside(store.setAsidePath());
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{ this is not json"));
    EXPECT_EQ(QSettingsStore(path).stringValue(QStringLiteral("savePath")), QStringLiteral("/x"));
}

TEST(QSettingsStoreTest, EmptyFileIsAnEmptyStore) {
    QTemporaryDir dir;
    const QString path = writeFile(dir.filePath(QStringLiteral("settings.json")), "");
    QSettingsStore store(path);
    EXPECT_TRUE(store.keys().isEmpty());
    // An empty file counts as readable, so nothing is set aside.
    EXPECT_TRUE(store.setAsidePath().isEmpty());
}

} // namespace
