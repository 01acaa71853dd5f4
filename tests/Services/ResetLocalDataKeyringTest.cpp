// The reset of local data on a real keyring (gnome-keyring on the keyring fixture's private
// session bus) against the fake identity service: the account's items, the onboarding keys and the
// keys of the account's data go, everything else stays, the revoke reaches the service before the session
// item is deleted, and a service that does not answer holds the reset up only so long.
#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/SecretServiceStore.h"
#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/ResetLocalData.h"
#include "Utilities/KeychainHelper.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneInstallMetrics.h"
#include "support/FakeAccountSetup.h"
#include "support/ForwardingSecretStore.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedWarningCapture.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

namespace {

const QString kService = QStringLiteral("com.veldane.account.quillshot");
// Path of the identity service's revoke call; requests to it are counted and inspected by the
// tests.
const QString kRevoke = QStringLiteral("/api/sessions/revoke");

// The app's store, noting for every deletion of the session item whether the identity service had
// been asked to revoke it by then.
class WatchingStore final : public ForwardingSecretStore {
public:
    // Forwards every call to a FallbackSecretStore built from a Secret Service store, a memory
    // store and a file store, in that order. The identity service is held by reference, so it must
    // outlive this store.
    WatchingStore(const FakeIdentityService& identity)
        : ForwardingSecretStore(m_inner)
        , m_identity(identity)
        , m_inner(std::make_unique<SecretServiceStore>(), std::make_unique<MemorySecretStore>(),
                  std::make_unique<FileSecretStore>())
    {
    }
    // Only removals of the session item are counted. The revoke count is read before the removal
    // is forwarded, so it shows the state at the moment of deletion.
    Status remove(const QString& service, const QString& account, Kind kind) override
    {
        if (account == KeychainStorage::Keys::session()) {
            ++sessionDeletions;
            if (m_identity.requestCount(kRevoke) == 0) {
                ++deletionsBeforeRevoke;
            }
        }
        return ForwardingSecretStore::remove(service, account, kind);
    }

    // Read by the test through load() once the reset has run; it stays zero if the reset never
    // removes the session item.
    std::atomic<int> sessionDeletions = 0;
    std::atomic<int> deletionsBeforeRevoke = 0;

private:
    const FakeIdentityService& m_identity;
    FallbackSecretStore m_inner;
};

class ResetLocalDataKeyringTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The keyring fixture leaves its session bus address in a file under
        // QUILLSHOT_KEYRING_STATE. The whole suite fails here if that file can't be opened.
        QFile address(qEnvironmentVariable("QUILLSHOT_KEYRING_STATE") + QStringLiteral("/address"));
        ASSERT_TRUE(address.open(QIODevice::ReadOnly)) << "keyring fixture not running";
        // This is set before any store is made, so every Secret Service connection in the suite
        // goes to the fixture's bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.readAll().trimmed());
    }

    void SetUp() override
    {
        // The watching store becomes the standard one, so the reset and KeychainStorage go through
        // it. The raw pointer stays valid only until TearDown puts the previous store back.
        auto store = std::make_unique<WatchingStore>(setup.service);
        watching = store.get();
        m_previousStore = SecretStore::setStandard(std::move(store));
        window.show();
    }
    void TearDown() override
    {
        // Cleans the real keyring directly, bypassing the standard store, so a test that failed
        // midway leaves none of the reset's items behind for the next test.
        for (const QString& account : ResetLocalData::keychainAccounts()) {
            keyring.remove(kService, account, SecretStore::Kind::secret);
        }
        // Putting the previous store back makes setStandard return the watching store, which is
        // destroyed along with that discarded return value.
        SecretStore::setStandard(std::move(m_previousStore));
    }

    // A user signed in earlier: the session and the two reserved items in the keyring, the launch
    // restore done.
    void signInEarlier()
    {
        // The fake service issues the session; its vas is kept so the bearer of the revoke can be
        // checked.
        const FakeIdentityService::Session issued = setup.service.addSession();
        vas = issued.vas;
        // Written through KeychainStorage, so it reaches the keyring via the watching store under
        // the session key that remove watches for.
        KeychainStorage(QStringLiteral("quillshot"))
            .setJSON(StoredSession(issued.vas, issued.refreshToken, issued.expiresAt,
                                   VeldaneAccount(VeldaneAccountID(issued.accountId), issued.email),
                                   QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                     KeychainStorage::Keys::session());
        for (const QString& reserved :
             {KeychainStorage::Keys::oidcAuthState(), KeychainStorage::Keys::dpopJwkThumbprint()}) {
            // A fatal failure here only leaves this helper, so callers wrap it in
            // ASSERT_NO_FATAL_FAILURE.
            ASSERT_EQ(keyring.write(kService, reserved, "reserved", SecretStore::Kind::secret),
                      SecretStore::Status::ok);
        }
        bridge = setup.makeBridge();
        session.attach(bridge.get());
        // The launch restore reads the stored session back, so the session is authenticated, as
        // after a real launch, before the reset runs.
        TaskWait::run(session.awaitLaunchRestore());
        ASSERT_TRUE(session.isAuthenticated());
    }

    ResetLocalData::Environment environment()
    {
        // Relaunch and quit here only count their calls; startNewInstance returns true.
        return {.startNewInstance =
                    [this] {
                        ++starts;
                        return true;
                    },
                .quit = [this] { ++quits; }};
    }

    bool inKeyring(const QString& account)
    {
        // Reads the real keyring rather than the standard store, so it sees what the reset left
        // behind.
        return keyring.read(kService, account, SecretStore::Kind::secret).found();
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    FakeAccountSetup setup;
    SecretServiceStore keyring;
    WatchingStore* watching = nullptr;
    AccountSessionService session;
    std::unique_ptr<VeldaneAccountBridge> bridge;
    QString vas;
    QWidget window;
    int starts = 0;
    int quits = 0;

private:
    std::unique_ptr<SecretStore> m_previousStore;
};

TEST_F(ResetLocalDataKeyringTest, ClearsTheAccountAndOnboardingAfterTheRevokeAndKeepsTheRest)
{
    // A slow answer: a reset that deleted first would be seen doing so.
    auto answer = FakeIdentityService::Answer::json(200, {{QStringLiteral("ok"), true}});
    answer.delay = std::chrono::milliseconds(300);
    // enqueue serves this answer to one revoke request; the test expects exactly that one request.
    setup.service.enqueue(kRevoke, answer);
    ASSERT_NO_FATAL_FAILURE(signInEarlier());
    // Identifiers in the keyring that the reset must leave alone; they are checked after it has
    // run.
    ASSERT_TRUE(KeychainHelper::save(QStringLiteral("device-1"), DeviceService::deviceIDKey));
    KeychainStorage storage(QStringLiteral("quillshot"));
    storage.setData("install-1", VeldaneInstallMetrics::Keys::installID());
    storage.setData("1", VeldaneInstallMetrics::Keys::firstOpenFired());
    // Defaults outside the reset's key lists, with values that must come through unchanged.
    const QVariantMap kept{{QStringLiteral("savePath"), QStringLiteral("/tmp/shots")},
                           {QStringLiteral("analyticsOptOut"), false},
                           {QStringLiteral("quillshot.diagnosticsEnabled"), false}};
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        defaults.store().setValue(it.key(), it.value());
    }
    // Every key the reset lists is set, so the later loop sees each one removed rather than never
    // having been there.
    for (const QStringList* keys : {&ResetLocalData::defaultsKeys(), &ResetLocalData::accountDataKeys()}) {
        for (const QString& key : *keys) {
            defaults.store().setValue(key, true);
        }
    }
    ScopedWarningCapture warnings;

    TaskWait::run(ResetLocalData::resetAndReturnToOnboarding(session, environment()), 15000);

    EXPECT_EQ(setup.service.requestCount(kRevoke), 1);
    EXPECT_EQ(setup.service.requests(kRevoke).first().bearer(), vas);
    // At least one removal is required, so the next check can't pass simply because the session
    // item was never removed.
    EXPECT_GT(watching->sessionDeletions.load(), 0);
    EXPECT_EQ(watching->deletionsBeforeRevoke.load(), 0) << "the session item went before the revoke";
    for (const QString& account : ResetLocalData::keychainAccounts()) {
        EXPECT_FALSE(inKeyring(account)) << account.toStdString();
    }
    EXPECT_FALSE(session.isAuthenticated());
    // Identifiers and every other key stay.
    EXPECT_EQ(KeychainHelper::load(DeviceService::deviceIDKey), QStringLiteral("device-1"));
    EXPECT_EQ(storage.getData(VeldaneInstallMetrics::Keys::installID()), QByteArray("install-1"));
    EXPECT_EQ(storage.getData(VeldaneInstallMetrics::Keys::firstOpenFired()), QByteArray("1"));
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        EXPECT_EQ(defaults.store().value(it.key()), it.value()) << it.key().toStdString();
    }
    for (const QStringList* keys : {&ResetLocalData::defaultsKeys(), &ResetLocalData::accountDataKeys()}) {
        for (const QString& key : *keys) {
            EXPECT_FALSE(defaults.store().contains(key)) << key.toStdString();
        }
    }

    QList<QVariantMap> resets;
    for (const auto& event : analytics.client->events()) {
        if (event.name == QStringLiteral("quillshot_settings_reset_local_data")) {
            resets.append(event.properties);
        }
    }
    // Exactly one reset event is expected, carrying only the app slug.
    EXPECT_EQ(resets, (QList<QVariantMap>{{{QStringLiteral("app_slug"), QStringLiteral("quillshot")}}}));
    EXPECT_TRUE(warnings.lines().contains(
        QStringLiteral("settings.reset step=clear_local_data outcome=done action=relaunch_to_onboarding")));
    // The new instance has started by the time the reset task returns; the quit is polled for up
    // to a second.
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 1000));
}

TEST_F(ResetLocalDataKeyringTest, AnUnansweredRevokeHoldsTheResetOnlyUntilTheBound)
{
    auto stuck = FakeIdentityService::Answer::json(200, {{QStringLiteral("ok"), true}});
    // setAnswer applies to every revoke, and the 20 s delay exceeds the 15 s TaskWait bound. The
    // run therefore only finishes if the reset stops waiting at signOutBound.
    stuck.delay = std::chrono::seconds(20);
    setup.service.setAnswer(kRevoke, stuck);
    ASSERT_NO_FATAL_FAILURE(signInEarlier());
    ResetLocalData::Environment bounded = environment();
    bounded.signOutBound = std::chrono::milliseconds(1500);
    ScopedWarningCapture warnings;

    QElapsedTimer elapsed;
    elapsed.start();
    TaskWait::run(ResetLocalData::resetAndReturnToOnboarding(session, bounded), 15000);
    // The elapsed time must be at least about the 1,500 ms bound, allowing 100 ms of slack for
    // timer precision, and well under the 20 s answer.
    EXPECT_GE(elapsed.elapsed(), 1400);
    EXPECT_LT(elapsed.elapsed(), 6000);
    // The keyring is cleared even though the revoke never answered.
    for (const QString& account : ResetLocalData::keychainAccounts()) {
        EXPECT_FALSE(inKeyring(account)) << account.toStdString();
    }
    EXPECT_TRUE(warnings.lines().contains(
        QStringLiteral("settings.reset step=sign_out outcome=timed_out action=clear_local_data")));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 1000));
}

// The keyring holds no session, so the launch restore leaves nobody signed in. The reset sends no
// revoke, yet it still relaunches and quits.
TEST_F(ResetLocalDataKeyringTest, NobodySignedInStillRelaunches)
{
    bridge = setup.makeBridge();
    session.attach(bridge.get());
    TaskWait::run(session.awaitLaunchRestore());
    TaskWait::run(ResetLocalData::resetAndReturnToOnboarding(session, environment()), 15000);
    EXPECT_EQ(setup.service.requestCount(kRevoke), 0);
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 1000));
}

} // namespace
