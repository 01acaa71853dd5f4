/*
 * Tests a store that writes identifier-kind values as owner-only files in a single folder and
 * refuses secret-kind values. Each test gets its own temporary root, and the store is built on an
 * "identifiers" folder inside it that does not exist until a successful write creates it. The
 * tests cover surviving a new instance, file and folder modes, how keys map to file names, refusal
 * of secrets, missing and removed items, and tightening a loose folder.
 */
#include "Platform/FileSecretStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Keeps only the permission bits (mask 0777 drops the file-type bits). It returns 0 when stat
// fails, so a missing path never matches an expected mode.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 0777;
}

class FileSecretStoreTest : public testing::Test {
protected:
    QString folder() const { return m_root.filePath(QStringLiteral("identifiers")); }

    QTemporaryDir m_root;
    // Declared after m_root, so the temporary folder exists before folder() is called here.
    FileSecretStore store{folder()};
};

TEST_F(FileSecretStoreTest, IdentifiersSurviveInOwnerOnlyFiles) {
    const auto status = store.write(QStringLiteral("quillshot"), QStringLiteral("quillshot.deviceId"),
                                    QByteArray("ABC-123"), SecretStore::Kind::identifier);
    ASSERT_EQ(status, SecretStore::Status::ok);

    // A second instance on the same folder proves the value was read from disk, not from memory.
    FileSecretStore again(folder());
    const auto read = again.read(QStringLiteral("quillshot"), QStringLiteral("quillshot.deviceId"),
                                 SecretStore::Kind::identifier);
    EXPECT_TRUE(read.found());
    EXPECT_EQ(read.value, QByteArray("ABC-123"));

    EXPECT_EQ(modeOf(folder()), 0700u);
    const QString file = store.filePathFor(QStringLiteral("quillshot"), QStringLiteral("quillshot.deviceId"));
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(FileSecretStoreTest, KeysNeverBecomePaths) {
    const QString hostile = QStringLiteral("../../outside/evil");
    ASSERT_EQ(
        store.write(QStringLiteral("quillshot"), hostile, QByteArray("x"), SecretStore::Kind::identifier),
        SecretStore::Status::ok);

    const QString file = store.filePathFor(QStringLiteral("quillshot"), hostile);
    // The file's parent is the store folder itself, so ".." in the account cannot move it
    // elsewhere.
    EXPECT_EQ(QFileInfo(file).absolutePath(), QFileInfo(folder()).absoluteFilePath());
    EXPECT_FALSE(file.contains(QStringLiteral("evil")));
    EXPECT_FALSE(QFileInfo::exists(m_root.filePath(QStringLiteral("outside"))));
    // Service and account cannot be shifted into each other.
    EXPECT_NE(store.filePathFor(QStringLiteral("ab"), QStringLiteral("c")),
              store.filePathFor(QStringLiteral("a"), QStringLiteral("bc")));
}

TEST_F(FileSecretStoreTest, SecretsAreRefused) {
    EXPECT_EQ(store.write(QStringLiteral("quillshot"), QStringLiteral("token"), QByteArray("t"),
                          SecretStore::Kind::secret),
              SecretStore::Status::unavailable);
    // A refused secret does not even create the folder.
    EXPECT_FALSE(QFileInfo::exists(folder()));
    EXPECT_EQ(
        store.read(QStringLiteral("quillshot"), QStringLiteral("token"), SecretStore::Kind::secret).status,
        SecretStore::Status::unavailable);
}

TEST_F(FileSecretStoreTest, MissingAndRemovedItems) {
    const QString account = QStringLiteral("quillshot.installId");
    EXPECT_EQ(store.read(QStringLiteral("quillshot"), account, SecretStore::Kind::identifier).status,
              SecretStore::Status::notFound);
    // Removing an item that is not there still returns ok.
    EXPECT_EQ(store.remove(QStringLiteral("quillshot"), account, SecretStore::Kind::identifier),
              SecretStore::Status::ok);

    store.write(QStringLiteral("quillshot"), account, QByteArray("v"), SecretStore::Kind::identifier);
    EXPECT_EQ(store.remove(QStringLiteral("quillshot"), account, SecretStore::Kind::identifier),
              SecretStore::Status::ok);
    EXPECT_EQ(store.read(QStringLiteral("quillshot"), account, SecretStore::Kind::identifier).status,
              SecretStore::Status::notFound);
}

TEST_F(FileSecretStoreTest, LooseFolderIsTightened) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Opened to 0755 beforehand. A single write must bring it back to 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0755), 0);
    store.write(QStringLiteral("quillshot"), QStringLiteral("id"), QByteArray("v"),
                SecretStore::Kind::identifier);
    EXPECT_EQ(modeOf(folder()), 0700u);
}

} // namespace
