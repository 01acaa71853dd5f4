/*
 * Checks how DeviceService keeps one device identifier: copying a legacy identifier from the
 * defaults into the secret store and marking the migration only once that write succeeds, keeping
 * one identifier for the run when the store is unavailable or failing, replacing empty or
 * non-UTF-8 stored values, and making a single identifier under concurrent first calls. The
 * fixture installs a MemorySecretStore as the standard store and resets DeviceService's remembered
 * identifier before and after each test, so no test sees an identifier cached by another.
 * Host-name and version helpers are checked on their own.
 */
#include "Services/DeviceService.h"
#include "Platform/MemorySecretStore.h"
#include "Utilities/KeychainHelper.h"
#include "support/TestDefaults.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// Legacy identifier in the uppercase 8-4-4-4-12 form that looksLikeIdentifier accepts.
const QString oldIdentifier = QStringLiteral("0F5C2E7A-1B34-4C56-8D9E-ABCDEF012345");

class DeviceServiceTest : public testing::Test {
protected:
    void SetUp() override {
        auto memory = std::make_unique<MemorySecretStore>();
        store = memory.get();
        // The test keeps a raw pointer to drive the store while ownership passes to SecretStore;
        // the previous standard store is put back in TearDown.
        m_previous = SecretStore::setStandard(std::move(memory));
        DeviceService::resetMemoryForTesting();
    }
    void TearDown() override {
        SecretStore::setStandard(std::move(m_previous));
        DeviceService::resetMemoryForTesting();
    }

    std::optional<QByteArray> stored() const {
        auto result =
            store->read(KeychainHelper::service, DeviceService::deviceIDKey, SecretStore::Kind::identifier);
        // Gives nullopt when nothing is stored, so an absent value is told apart from an empty
        // one.
        return result.found() ? std::optional(result.value) : std::nullopt;
    }
    void putInStore(const QByteArray& value) const {
        store->write(KeychainHelper::service, DeviceService::deviceIDKey, value,
                     SecretStore::Kind::identifier);
    }
    bool migrated() const {
        return defaults.store().boolValue(DeviceService::migratedFlagDefault).value_or(false);
    }
    bool legacyPresent() const { return defaults.store().contains(DeviceService::legacyDeviceIDDefault); }

    static bool looksLikeIdentifier(const QString& value) {
        static const QRegularExpression uuid(
            QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        return uuid.match(value).hasMatch();
    }

    ScopedMemoryDefaults defaults;
    MemorySecretStore* store = nullptr;

private:
    std::unique_ptr<SecretStore> m_previous;
};

TEST_F(DeviceServiceTest, OldIdentifierMovesIntoTheStore) {
    defaults.store().setValue(DeviceService::legacyDeviceIDDefault, oldIdentifier);
    // Constructing the service is enough to run the migration checked below.
    DeviceService service;

    EXPECT_EQ(stored(), oldIdentifier.toUtf8());
    EXPECT_FALSE(legacyPresent());
    EXPECT_TRUE(migrated());
    EXPECT_EQ(DeviceService::currentDeviceID(), oldIdentifier);
    EXPECT_EQ(service.currentDeviceId(), oldIdentifier);
}

TEST_F(DeviceServiceTest, StoredIdentifierWinsOverTheOldOne) {
    putInStore("11111111-2222-3333-4444-555555555555");
    defaults.store().setValue(DeviceService::legacyDeviceIDDefault, oldIdentifier);
    DeviceService service;

    EXPECT_EQ(stored(), QByteArray("11111111-2222-3333-4444-555555555555"));
    // A value already in the store is kept, yet the legacy entry is still removed and the
    // migration marked done.
    EXPECT_FALSE(legacyPresent());
    EXPECT_TRUE(migrated());
}

TEST_F(DeviceServiceTest, EmptyOldIdentifierIsNotCopied) {
    defaults.store().setValue(DeviceService::legacyDeviceIDDefault, QString());
    DeviceService service;
    // An empty legacy value counts as migrated but is not copied; the first call then makes and
    // stores a new identifier.
    EXPECT_TRUE(migrated());
    EXPECT_FALSE(stored().has_value());

    const QString made = DeviceService::currentDeviceID();
    EXPECT_TRUE(looksLikeIdentifier(made)) << made.toStdString();
    EXPECT_EQ(stored(), made.toUtf8());
    EXPECT_EQ(DeviceService::currentDeviceID(), made);
}

TEST_F(DeviceServiceTest, MigrationWaitsUntilTheOldIdentifierIsReallyStored) {
    defaults.store().setValue(DeviceService::legacyDeviceIDDefault, oldIdentifier);
    store->failWrites = true;
    DeviceService service;

    // While writes fail, the migration stays unmarked and the legacy value stays, so a later run
    // can still move it.
    EXPECT_FALSE(migrated());
    EXPECT_TRUE(legacyPresent());
    // The run keeps using the old identifier rather than making a new one.
    EXPECT_EQ(DeviceService::currentDeviceID(), oldIdentifier);
    EXPECT_EQ(DeviceService::currentDeviceID(), oldIdentifier);

    store->failWrites = false;
    // The first call after writes work again completes the migration with the same old identifier.
    EXPECT_EQ(DeviceService::currentDeviceID(), oldIdentifier);
    EXPECT_TRUE(migrated());
    EXPECT_FALSE(legacyPresent());
    EXPECT_EQ(stored(), oldIdentifier.toUtf8());
}

TEST_F(DeviceServiceTest, BrokenStoreKeepsOneIdentifierForTheRun) {
    const struct {
        const char* name;
        bool unavailable;
        bool failWrites;
    } cases[] = {{"unavailable", true, false}, {"failing writes", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reset per case, so the identifier from the first case is not still remembered in the
        // second.
        DeviceService::resetMemoryForTesting();
        store->unavailable = c.unavailable;
        store->failWrites = c.failWrites;

        const QString first = DeviceService::currentDeviceID();
        EXPECT_TRUE(looksLikeIdentifier(first));
        EXPECT_EQ(DeviceService::currentDeviceID(), first);

        // Once the store works again, the same identifier is the one it keeps.
        store->unavailable = false;
        store->failWrites = false;
        EXPECT_EQ(DeviceService::currentDeviceID(), first);
        EXPECT_EQ(stored(), first.toUtf8());
        // Clears the stored value so the next case starts from an empty store.
        store->remove(KeychainHelper::service, DeviceService::deviceIDKey, SecretStore::Kind::identifier);
    }
}

TEST_F(DeviceServiceTest, UnusableStoredValueIsReplaced) {
    const struct {
        const char* name;
        QByteArray value;
    } cases[] = {{"empty", QByteArray()}, {"not UTF-8", QByteArray("\xff\xfe\xfd", 3)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceService::resetMemoryForTesting();
        putInStore(c.value);
        const QString made = DeviceService::currentDeviceID();
        EXPECT_TRUE(looksLikeIdentifier(made));
        EXPECT_EQ(stored(), made.toUtf8());
    }
}

TEST_F(DeviceServiceTest, ConcurrentFirstCallsMakeOneIdentifier) {
    std::mutex lock;
    QSet<QString> seen;
    std::vector<std::thread> threads;
    // Eight threads race the first call with nothing remembered, since SetUp reset it; all must
    // see one identifier.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            const QString id = DeviceService::currentDeviceID();
            std::lock_guard guard(lock);
            seen.insert(id);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(seen.size(), 1);
}

TEST(DeviceServiceNameTest, HostNameWithoutLocalSuffix) {
    const struct {
        const char* host;
        const char* expected;
    } cases[] = {
        {"studio", "studio"},
        {"studio.local", "studio"},
        {"studio.LOCAL", "studio.LOCAL"},
        {"build.example.org", "build.example.org"},
        {"", "Linux"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceService::deviceNameFromHostName(QString::fromLatin1(c.host)),
                  QString::fromLatin1(c.expected))
            << c.host;
    }
}

TEST(DeviceServiceVersionTest, UnknownWithoutAVersion) {
    ScopedMemoryDefaults defaults;
    auto previous = SecretStore::setStandard(std::make_unique<MemorySecretStore>());
    const QString saved = QCoreApplication::applicationVersion();
    {
        DeviceService service;
        // The version is read at each call, so changing it after construction changes the answer.
        QCoreApplication::setApplicationVersion(QString());
        EXPECT_EQ(service.appVersion(), QStringLiteral("unknown"));
        QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
        EXPECT_EQ(service.appVersion(), QStringLiteral("1.4.0"));
        EXPECT_FALSE(service.currentDeviceName().isEmpty());
    }
    QCoreApplication::setApplicationVersion(saved);
    SecretStore::setStandard(std::move(previous));
}

} // namespace
