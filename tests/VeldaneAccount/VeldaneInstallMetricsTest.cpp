/*
 * Tests VeldaneInstallMetrics, which keeps an install ID and a first-open marker in storage, and
 * VeldaneConfig::withAutoInstallID, which fills a missing install ID from it. The fixture swaps
 * the process-wide standard SecretStore for a fresh MemorySecretStore before each test and
 * restores the previous store afterwards. Constructors that take only a name, such as
 * KeychainStorage and VeldaneInstallMetrics, therefore work against that memory store, whose
 * failWrites flag makes writes fail. Other tests hand an InMemoryStorage straight to
 * VeldaneInstallMetrics.
 */
#include "VeldaneAccount/VeldaneInstallMetrics.h"
#include "Platform/MemorySecretStore.h"
#include "VeldaneAccount/InMemoryStorage.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/VeldaneConfig.h"

#include <QRegularExpression>
#include <QtConcurrent>
#include <gtest/gtest.h>

namespace {

class VeldaneInstallMetricsTest : public testing::Test {
protected:
    void SetUp() override {
        // The raw pointer is taken before the move so tests can still reach the store that
        // setStandard now owns.
        auto fresh = std::make_unique<MemorySecretStore>();
        store = fresh.get();
        // setStandard returns the store it replaced, which is kept here so TearDown can put it
        // back.
        m_previous = SecretStore::setStandard(std::move(fresh));
    }
    // Restoring the previous store keeps this fixture's memory store from leaking into later
    // tests.
    void TearDown() override { SecretStore::setStandard(std::move(m_previous)); }

    // Builds a fixed config in which only the install ID varies between cases.
    static VeldaneConfig config(std::optional<QString> installID) {
        return VeldaneConfig(QUrl(QStringLiteral("https://issuer.example")),
                             QUrl(QStringLiteral("https://id.example")), QStringLiteral("quillshot"),
                             QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"),
                             QStringLiteral("0.9.2"), QUrl(QStringLiteral("quillshot://auth/callback")),
                             AuthScheme::systemBrowser, std::nullopt, {QStringLiteral("openid")}, nullptr, {},
                             std::move(installID));
    }

    // Not owned; it stays valid only while the standard store holds it, between SetUp and
    // TearDown.
    MemorySecretStore* store = nullptr;

private:
    std::unique_ptr<SecretStore> m_previous;
};

TEST_F(VeldaneInstallMetricsTest, FirstInstallIdIsALowercaseV4UuidAndStays) {
    VeldaneInstallMetrics metrics(QStringLiteral("quillshot"));
    const QString id = metrics.installID();
    // Lowercase hex only, with 4 as the version digit at the start of the third group.
    static const QRegularExpression form(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(form.match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(metrics.installID(), id);
    // A second instance with the same name reads the stored ID, so the ID persists beyond one
    // object.
    EXPECT_EQ(VeldaneInstallMetrics(QStringLiteral("quillshot")).installID(), id);
    // The ID is stored as UTF-8 under the veldane_install_id key.
    EXPECT_EQ(KeychainStorage(QStringLiteral("quillshot")).getData(QStringLiteral("veldane_install_id")),
              id.toUtf8());
}

TEST_F(VeldaneInstallMetricsTest, EmptyOrBrokenStoredIdsAreReplaced) {
    auto storage = std::make_shared<InMemoryStorage>();
    VeldaneInstallMetrics metrics(storage);
    // Both an empty value and bytes that are not valid UTF-8 are replaced by a fresh 36-character
    // ID, which is written back.
    for (const QByteArray& bad : {QByteArray(), QByteArray("\xff\xfe\x80")}) {
        storage->setData(bad, QStringLiteral("veldane_install_id"));
        const QString id = metrics.installID();
        EXPECT_EQ(id.size(), 36);
        EXPECT_EQ(storage->getData(QStringLiteral("veldane_install_id")), id.toUtf8());
    }
    // A readable ID in another form, here upper case, is returned as stored rather than replaced.
    const QString foreign = QStringLiteral("0190A6E2-3B4C-4D5E-8F60-123456789ABC");
    storage->setData(foreign.toUtf8(), QStringLiteral("veldane_install_id"));
    EXPECT_EQ(metrics.installID(), foreign);
}

TEST_F(VeldaneInstallMetricsTest, AFailedWriteStillGivesAnIdButNotTheSameNextTime) {
    store->failWrites = true;
    VeldaneInstallMetrics metrics(QStringLiteral("quillshot"));
    const QString first = metrics.installID();
    EXPECT_EQ(first.size(), 36);
    // Because the write failed, nothing was kept, so the next call generates a different ID.
    EXPECT_NE(metrics.installID(), first);
}

TEST_F(VeldaneInstallMetricsTest, FirstOpenMarker) {
    VeldaneInstallMetrics metrics(QStringLiteral("quillshot"));
    // Asking does not set the marker, so the answer stays true until markFirstOpenFired succeeds.
    EXPECT_TRUE(metrics.shouldFireFirstOpen());
    EXPECT_TRUE(metrics.shouldFireFirstOpen());

    store->failWrites = true;
    // A failed write makes marking return false and leaves the marker unset.
    EXPECT_FALSE(metrics.markFirstOpenFired());
    EXPECT_TRUE(metrics.shouldFireFirstOpen());

    store->failWrites = false;
    EXPECT_TRUE(metrics.markFirstOpenFired());
    EXPECT_FALSE(metrics.shouldFireFirstOpen());
    // The marker is stored as the single byte 1 under veldane_first_open_fired.
    EXPECT_EQ(
        KeychainStorage(QStringLiteral("quillshot")).getData(QStringLiteral("veldane_first_open_fired")),
        QByteArray("1"));

    // Already marked: nothing is written, so a broken store does not matter.
    store->failWrites = true;
    EXPECT_TRUE(metrics.markFirstOpenFired());
}

TEST_F(VeldaneInstallMetricsTest, ConcurrentFirstCallsAgreeOnOneId) {
    auto storage = std::make_shared<InMemoryStorage>();
    QList<QFuture<QString>> calls;
    for (int i = 0; i < 8; ++i) {
        // Eight threads each build their own metrics over one shared storage; exactly one distinct
        // ID must come back.
        calls.append(QtConcurrent::run([storage] { return VeldaneInstallMetrics(storage).installID(); }));
    }
    QSet<QString> ids;
    for (auto& call : calls) {
        ids.insert(call.result());
    }
    EXPECT_EQ(ids.size(), 1);
}

TEST_F(VeldaneInstallMetricsTest, AutoInstallIdKeepsAnyGivenIdAndFillsAMissingOne) {
    // An empty string counts as a given ID, so it is kept and nothing is written to the store.
    EXPECT_EQ(config(QString()).withAutoInstallID().installID(), QString());
    EXPECT_EQ(store->itemCount(), 0);
    EXPECT_EQ(config(QStringLiteral("given")).withAutoInstallID().installID(), QStringLiteral("given"));

    const VeldaneConfig filled = config(std::nullopt).withAutoInstallID();
    // A missing ID is filled with the same value that VeldaneInstallMetrics for that name reads,
    // and the other fields carry over unchanged.
    EXPECT_EQ(filled.installID(), VeldaneInstallMetrics(QStringLiteral("quillshot")).installID());
    EXPECT_EQ(filled.clientID(), QStringLiteral("quillshot-linux"));
    EXPECT_EQ(filled.scopes(), QStringList{QStringLiteral("openid")});
}

} // namespace
