/*
 * Tests KeychainStorage over a SecretStore. Items live under a service name built from the app
 * slug, so stores with the same slug share items. Session and unknown keys are written as secrets,
 * while install-id and first-open keys are written as identifiers. Refused writes throw
 * keychainFailure, and an unavailable store makes reads look missing. JSON that won't decode reads
 * as absent, and InMemoryStorage keeps the same get, set and delete contract.
 */
#include "VeldaneAccount/KeychainStorage.h"
#include "Platform/MemorySecretStore.h"
#include "VeldaneAccount/InMemoryStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneError.h"
#include "support/ForwardingSecretStore.h"

#include <QHash>
#include <gtest/gtest.h>

namespace {

// Remembers which kind of item each write asked for.
class KindRecordingStore final : public ForwardingSecretStore {
public:
    // Forwards every call to the member in-memory store, so a test can inspect both the stored
    // items and what each write asked for.
    KindRecordingStore()
        : ForwardingSecretStore(memory)
    {
    }
    // Records the kind per account, which is the storage key, and the service, then passes the
    // write on so the item is still stored.
    Status write(const QString& service, const QString& account, const QByteArray& value,
                 Kind kind) override {
        kinds.insert(account, kind);
        services.insert(service);
        return ForwardingSecretStore::write(service, account, value, kind);
    }

    MemorySecretStore memory;
    // Keeps the last kind written for each key, since a repeated write overwrites the earlier one.
    QHash<QString, Kind> kinds;
    QSet<QString> services;
};

// The issue time carries 125 ms, so later round-trip comparisons only pass if the JSON keeps
// sub-second precision.
StoredSession sampleSession() {
    return StoredSession(
        QStringLiteral("vas"), QStringLiteral("refresh"), QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC),
        VeldaneAccount(VeldaneAccountID(QStringLiteral("va_1")), QStringLiteral("a@b.c")),
        QStringLiteral("quillshot"), QDateTime(QDate(2026, 2, 1), QTime(9, 30, 0, 125), Qt::UTC));
}

TEST(KeychainStorageTest, ItemsLiveUnderTheAppsServiceAndAreSharedBetweenStores) {
    KindRecordingStore store;
    KeychainStorage first(QStringLiteral("quillshot"), std::nullopt, &store);
    EXPECT_EQ(first.service(), QStringLiteral("com.veldane.account.quillshot"));
    first.setData("one", QStringLiteral("k"));
    first.setData("two", QStringLiteral("k"));
    // The second write replaced the first under the same key, so the store holds one item.
    EXPECT_EQ(store.memory.itemCount(), 1);

    KeychainStorage second(QStringLiteral("quillshot"), std::nullopt, &store);
    EXPECT_EQ(second.getData(QStringLiteral("k")), QByteArray("two"));
    // A different slug gives a different service, so the same key finds nothing there.
    EXPECT_EQ(KeychainStorage(QStringLiteral("other"), std::nullopt, &store).getData(QStringLiteral("k")),
              std::nullopt);

    second.deleteData(QStringLiteral("k"));
    EXPECT_EQ(first.getData(QStringLiteral("k")), std::nullopt);
    // Deleting a key that was never written must not throw.
    second.deleteData(QStringLiteral("never-written"));
    // The other slug's storage was only read, so every write went to a single service.
    EXPECT_EQ(store.services, QSet<QString>{QStringLiteral("com.veldane.account.quillshot")});
}

// Only install-id and first-open keys get the identifier kind. The session and an arbitrary key
// are both written as secrets.
TEST(KeychainStorageTest, SessionsAreSecretsAndInstallItemsAreIdentifiers) {
    KindRecordingStore store;
    KeychainStorage storage(QStringLiteral("quillshot"), std::nullopt, &store);
    storage.setJSON(sampleSession(), KeychainStorage::Keys::session());
    storage.setData("id", QStringLiteral("veldane_install_id"));
    storage.setData("1", QStringLiteral("veldane_first_open_fired"));
    storage.setData("x", QStringLiteral("anything_else"));
    EXPECT_EQ(store.kinds.value(QStringLiteral("veldane_session")), SecretStore::Kind::secret);
    EXPECT_EQ(store.kinds.value(QStringLiteral("anything_else")), SecretStore::Kind::secret);
    EXPECT_EQ(store.kinds.value(QStringLiteral("veldane_install_id")), SecretStore::Kind::identifier);
    EXPECT_EQ(store.kinds.value(QStringLiteral("veldane_first_open_fired")), SecretStore::Kind::identifier);
}

// With failWrites set, setData throws keychainFailure carrying statusWriteFailed, and the earlier
// value stays readable.
TEST(KeychainStorageTest, RefusedWritesThrowKeychainFailureAndReadsLookMissing) {
    MemorySecretStore store;
    KeychainStorage storage(QStringLiteral("quillshot"), std::nullopt, &store);
    storage.setData("kept", QStringLiteral("k"));

    store.failWrites = true;
    try {
        storage.setData("new", QStringLiteral("k"));
        FAIL() << "write succeeded";
    } catch (const VeldaneError& error) {
        EXPECT_EQ(error, VeldaneError::keychainFailure(KeychainStorage::statusWriteFailed));
    }
    store.failWrites = false;
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("kept"));

    // With the store unavailable, writes throw, reads return nullopt rather than throwing, and a
    // delete doesn't throw.
    store.unavailable = true;
    EXPECT_THROW(storage.setData("new", QStringLiteral("k")), VeldaneError);
    EXPECT_EQ(storage.getData(QStringLiteral("k")), std::nullopt);
    storage.deleteData(QStringLiteral("k"));
}

TEST(KeychainStorageTest, JSONItemsThatDoNotDecodeReadAsAbsent) {
    MemorySecretStore store;
    KeychainStorage storage(QStringLiteral("quillshot"), std::nullopt, &store);
    const QString key = KeychainStorage::Keys::session();
    EXPECT_EQ(storage.getJSON<StoredSession>(key), std::nullopt);

    storage.setJSON(sampleSession(), key);
    EXPECT_EQ(storage.getJSON<StoredSession>(key), sampleSession());

    // Three damaged payloads: malformed JSON, an expiresAt that isn't a timestamp, and an account
    // carrying a providers list. Each must read as absent rather than throw.
    const QList<QByteArray> damaged = {
        "{not json",
        R"({"vas":"v","expiresAt":"yesterday","account":{"veldane_account_id":"va_1","email_primary":"e"},"appSlug":"q","issuedAt":"2026-01-01T00:00:00Z"})",
        R"({"vas":"v","expiresAt":"2026-01-01T00:00:00Z","account":{"veldane_account_id":"va_1","email_primary":"e","providers":["github.com"]},"appSlug":"q","issuedAt":"2026-01-01T00:00:00Z"})",
    };
    for (const QByteArray& bytes : damaged) {
        storage.setData(bytes, key);
        EXPECT_EQ(storage.getJSON<StoredSession>(key), std::nullopt) << bytes.constData();
    }
}

// Reads of a missing key return nullopt and deletes of it succeed. A second write overwrites the
// first, and JSON round-trips equal, just as with KeychainStorage.
TEST(KeychainStorageTest, InMemoryStorageKeepsTheSameContract) {
    InMemoryStorage storage;
    EXPECT_EQ(storage.getData(QStringLiteral("k")), std::nullopt);
    storage.deleteData(QStringLiteral("k"));
    storage.setData("a", QStringLiteral("k"));
    storage.setData("b", QStringLiteral("k"));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), QByteArray("b"));
    storage.setJSON(sampleSession(), QStringLiteral("s"));
    EXPECT_EQ(storage.getJSON<StoredSession>(QStringLiteral("s")), sampleSession());
    storage.deleteData(QStringLiteral("k"));
    EXPECT_EQ(storage.getData(QStringLiteral("k")), std::nullopt);
}

} // namespace
