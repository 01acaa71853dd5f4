// How the account manager uses the keyring (a memory store in its place): never on the main
// thread, one prompt for a sign-in and none otherwise, a sign-out that the keyring cannot carry out
// that still holds, and a session no keyring keeps that is announced.
#include "VeldaneAccount/VeldaneAccountManager.h"

#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/KeyringThreadCheck.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/RecordingSystemLog.h"
#include "VeldaneAccount/Internal/AuthClient.h"
#include "VeldaneAccount/Internal/KeyringWork.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/SessionRevocation.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneJSON.h"
#include "fixtures/FakeIdentityService.h"
#include "support/TaskWait.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <future>

namespace {

const QUrl kRedirect(QStringLiteral("quillshot://auth/callback"));

class VeldaneAccountManagerKeyringUseTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_previousLog = SystemLog::setStandard(std::unique_ptr<SystemLog>(systemLog));
        makeManager();
    }
    void TearDown() override
    {
        KeyringThreadCheck::setHandler({});
        manager.reset();
        SystemLog::setStandard(std::move(m_previousLog));
    }

    // A new manager over the same keyring: the next start.
    void makeManager(SecretStore* store = nullptr)
    {
        manager.reset();
        VeldaneAccountManager::Dependencies dependencies;
        dependencies.secretStore = store ? store : &secrets;
        dependencies.urlOpener = [this](const QUrl& url) {
            QTimer::singleShot(0, &context, [this, url] { manager->resume(redirectFor(url)); });
            return true;
        };
        const VeldaneLogger logger = [this](VeldaneLogLevel, const QString& event,
                                            const QMap<QString, QString>&) { events.append(event); };
        manager = std::make_unique<VeldaneAccountManager>(
            VeldaneConfig(service.baseUrl(), service.baseUrl(), QStringLiteral("quillshot"),
                          QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                          kRedirect, AuthScheme::systemBrowser, std::nullopt, {QStringLiteral("openid")},
                          &network, logger, QStringLiteral("install-1")),
            dependencies);
    }

    static QUrl redirectFor(const QUrl& authorization)
    {
        const QString state = QUrlQuery(authorization).queryItemValue(QStringLiteral("state"));
        QUrl url = kRedirect;
        url.setQuery(QStringLiteral("code=code-1&state=%1").arg(state));
        return url;
    }

    KeychainStorage storage() { return KeychainStorage(QStringLiteral("quillshot"), std::nullopt, &secrets); }

    void storeSession(const FakeIdentityService::Session& session, const QDateTime& expiresAt)
    {
        storage().setJSON(StoredSession(session.vas, session.refreshToken, expiresAt,
                                        VeldaneAccount(VeldaneAccountID(session.accountId), session.email),
                                        QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                          VeldaneAccountManager::sessionKey());
    }

    // What the keyring holds, looked at off the main thread like the app does.
    std::optional<StoredSession> storedSession()
    {
        // A thread of its own: a pool's future may run its work on the waiting thread.
        return std::async(
                   std::launch::async,
                   [this] { return storage().getJSON<StoredSession>(VeldaneAccountManager::sessionKey()); })
            .get();
    }
    bool sessionStored() { return storedSession().has_value(); }

    // Fails the test on any keyring call the main thread makes from now on.
    void failMainThreadKeyringCalls()
    {
        KeyringThreadCheck::setHandler([](const QString& operation) {
            ADD_FAILURE() << "keyring " << operation.toStdString() << " on the main thread";
        });
    }

    FakeIdentityService service;
    QNetworkAccessManager network;
    QObject context;
    QTemporaryDir identifiers;
    // The app's stack: secrets in the keyring (a memory store playing it), else in memory for the
    // run; identifiers in owner-only files.
    MemorySecretStore* keyring = new MemorySecretStore;
    FallbackSecretStore secrets{std::unique_ptr<SecretStore>(keyring), std::make_unique<MemorySecretStore>(),
                                std::make_unique<FileSecretStore>(identifiers.path())};
    RecordingSystemLog* systemLog = new RecordingSystemLog;
    QStringList events;
    std::unique_ptr<VeldaneAccountManager> manager;

private:
    std::unique_ptr<SystemLog> m_previousLog;
};

TEST_F(VeldaneAccountManagerKeyringUseTest, NoFlowCallsTheKeyringOnTheMainThread)
{
    const auto stored = service.addSession();
    storeSession(stored, stored.expiresAt);
    failMainThreadKeyringCalls();

    // Restore, the session as readers on the main thread see it, and a request it signs (the key
    // is looked for then).
    const auto restored = TaskWait::run(manager->restore());
    ASSERT_TRUE(restored);
    ASSERT_TRUE(manager->currentSession());
    EXPECT_EQ(manager->currentSession()->vas(), stored.vas);
    EXPECT_TRUE(TaskWait::run(manager->getAppDataToken()).startsWith(QStringLiteral("adt_")));
    TaskWait::run(manager->prepareDPoP());
    EXPECT_TRUE(manager->generateDPoPProof(service.baseUrl(), QStringLiteral("POST"), stored.vas));
    EXPECT_TRUE(manager->dpopThumbprint());

    // A token rotation, and a restore that refreshes an expired session.
    TaskWait::run(manager->authClient().refreshSerialized(stored.refreshToken));
    const auto rotated = storedSession();
    ASSERT_TRUE(rotated);
    EXPECT_NE(rotated->vas(), stored.vas);
    KeyringThreadCheck::setHandler({});
    const auto expired = service.addSession();
    storeSession(expired, QDateTime::currentDateTimeUtc().addSecs(-60));
    failMainThreadKeyringCalls();
    ASSERT_TRUE(TaskWait::run(manager->restore()));
    EXPECT_NE(manager->currentSession()->vas(), expired.vas);

    // Sign-out, then a new sign-in.
    TaskWait::run(manager->signOut());
    EXPECT_FALSE(manager->currentSession());
    EXPECT_FALSE(sessionStored());
    const VeldaneAccount account = TaskWait::run(manager->signInViaSystemBrowser(std::nullopt));
    ASSERT_TRUE(manager->currentSession());
    EXPECT_EQ(manager->currentSession()->account(), account);
    EXPECT_TRUE(sessionStored());
}

// The user signs out while the keyring holds the session's item locked: the app is signed out,
// the failure is logged, and no later start brings the session back; the item goes at the first
// start that finds the keyring open.
TEST_F(VeldaneAccountManagerKeyringUseTest, ASignOutTheKeyringCannotCarryOutStillHolds)
{
    const auto session = service.addSession();
    storeSession(session, session.expiresAt);
    ASSERT_TRUE(TaskWait::run(manager->restore()));

    keyring->locked = true;
    TaskWait::run(manager->signOut());
    EXPECT_EQ(manager->state(), VeldaneAccountManager::State::signedOut());
    EXPECT_FALSE(manager->currentSession());
    EXPECT_TRUE(events.contains(QStringLiteral("session_delete_failed")));
    ASSERT_EQ(systemLog->records().size(), 1);
    EXPECT_TRUE(systemLog->records().first().text.contains(QStringLiteral("marked signed out")));

    // Still locked at the next start: nobody signed in, the item still there.
    makeManager();
    EXPECT_FALSE(TaskWait::run(manager->restore()));
    // Unlocked at the one after: still nobody, and the item and the mark are gone.
    keyring->locked = false;
    ASSERT_TRUE(sessionStored());
    makeManager();
    EXPECT_FALSE(TaskWait::run(manager->restore()));
    EXPECT_FALSE(sessionStored());
    auto keys = storage();
    EXPECT_FALSE(SessionRevocation::revokedAt(keys));

    // A new sign-in is restored as ever.
    TaskWait::run(manager->signInViaSystemBrowser(std::nullopt));
    makeManager();
    EXPECT_TRUE(TaskWait::run(manager->restore()));
}

TEST_F(VeldaneAccountManagerKeyringUseTest, ASessionStoredAfterTheMarkedSignOutIsRestoredAndClearsTheMark)
{
    const auto old = service.addSession();
    storeSession(old, old.expiresAt);
    keyring->locked = true;
    TaskWait::run(manager->signOut());
    keyring->locked = false;
    auto keys = storage();
    ASSERT_TRUE(SessionRevocation::revokedAt(keys));

    // Another copy of the app stored a newer sign-in meanwhile.
    const auto newer = service.addSession();
    storeSession(newer, newer.expiresAt);
    makeManager();
    const auto restored = TaskWait::run(manager->restore());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->veldaneAccountId().raw(), newer.accountId);
    EXPECT_FALSE(SessionRevocation::revokedAt(keys));
}

// A sign-in may open the locked keyring, once; the launch restore and reads after the sign-in may
// not.
TEST_F(VeldaneAccountManagerKeyringUseTest, OnlyASignInOpensTheKeyringAndOnlyOnce)
{
    const auto session = service.addSession();
    storeSession(session, session.expiresAt);
    keyring->locked = true;
    EXPECT_FALSE(TaskWait::run(manager->restore()));
    EXPECT_EQ(keyring->promptsShown(), 0);

    TaskWait::run(manager->signInViaSystemBrowser(std::nullopt));
    EXPECT_EQ(keyring->promptsShown(), 1);
    EXPECT_FALSE(keyring->locked);
    EXPECT_TRUE(sessionStored());

    // Locked again later: the sync headers' read in the background meets the lock, quietly.
    keyring->locked = true;
    EXPECT_FALSE(sessionStored());
    EXPECT_EQ(keyring->promptsShown(), 1);
}

TEST_F(VeldaneAccountManagerKeyringUseTest, ASessionNoKeyringKeepsIsAnnouncedAtEachSuchSignIn)
{
    QTemporaryDir files;
    auto* noKeyring = new MemorySecretStore;
    noKeyring->unavailable = true;
    FallbackSecretStore stack(std::unique_ptr<SecretStore>(noKeyring), std::make_unique<MemorySecretStore>(),
                              std::make_unique<FileSecretStore>(files.path()));
    makeManager(&stack);
    QSignalSpy notRemembered(manager.get(), &VeldaneAccountManager::sessionNotRemembered);
    TaskWait::run(manager->signInViaSystemBrowser(std::nullopt));
    EXPECT_EQ(manager->state().kind(), VeldaneAccountManager::State::Kind::signedIn);
    EXPECT_EQ(notRemembered.size(), 1);

    // With a keyring that keeps it, nothing is said.
    makeManager();
    QSignalSpy remembered(manager.get(), &VeldaneAccountManager::sessionNotRemembered);
    TaskWait::run(manager->signInViaSystemBrowser(std::nullopt));
    EXPECT_EQ(remembered.size(), 0);
}

// A token rotation while the keyring is locked (an idle or screen lock mid-session): the user goes
// on with the rotated session, which reaches the keyring once it opens, or at the quit that comes
// first; the next start uses it without refreshing again.
TEST_F(VeldaneAccountManagerKeyringUseTest, ARotationTheLockedKeyringRefusedReachesItOnceItOpens)
{
    using namespace std::chrono_literals;
    const QString itemService = QStringLiteral("com.veldane.account.quillshot");
    const auto keyringVas = [&]() -> QString {
        const bool locked = std::exchange(keyring->locked, false);
        const auto read =
            keyring->read(itemService, VeldaneAccountManager::sessionKey(), SecretStore::Kind::secret);
        keyring->locked = locked;
        return read.found() ? VeldaneJSON::decode<StoredSession>(read.value).vas() : QString();
    };
    for (const bool byQuit : {false, true}) {
        SCOPED_TRACE(byQuit ? "stored at quit" : "stored once open");
        makeManager();
        const auto session = service.addSession();
        storeSession(session, session.expiresAt);
        ASSERT_TRUE(TaskWait::run(manager->restore()));
        manager->setRotationRetryInterval(byQuit ? 1h : 50ms);

        keyring->locked = true;
        TaskWait::run(manager->authClient().refreshSerialized(session.refreshToken));
        const std::optional<StoredSession> rotated = manager->currentSession();
        ASSERT_TRUE(rotated);
        EXPECT_NE(rotated->vas(), session.vas);
        EXPECT_EQ(keyringVas(), session.vas);

        keyring->locked = false;
        if (byQuit) {
            EXPECT_TRUE(manager->finishKeyringWork(5s));
            EXPECT_EQ(keyringVas(), rotated->vas());
        } else {
            EXPECT_TRUE(QTest::qWaitFor([&] { return keyringVas() == rotated->vas(); }, 10000));
        }

        const int refreshes = service.requestCount(QStringLiteral("/api/app-sessions/refresh"));
        makeManager();
        ASSERT_TRUE(TaskWait::run(manager->restore()));
        EXPECT_EQ(manager->currentSession()->vas(), rotated->vas());
        EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-sessions/refresh")), refreshes);
    }
}

// The user signs out and the app ends (a quit, a crash) while the service is slow to revoke the
// session, before the keyring was asked to delete it: a start from then on is signed out.
TEST_F(VeldaneAccountManagerKeyringUseTest, ASignOutHoldsFromItsFirstMoment)
{
    using namespace std::chrono_literals;
    const auto session = service.addSession();
    storeSession(session, session.expiresAt);
    ASSERT_TRUE(TaskWait::run(manager->restore()));
    service.enqueue(QStringLiteral("/api/sessions/revoke"),
                    FakeIdentityService::Answer::json(200, {{QStringLiteral("ok"), true}}).withDelay(3000ms));

    auto signingOut = manager->signOut();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.requestCount(QStringLiteral("/api/sessions/revoke")) == 1; }, 5000));
    EXPECT_FALSE(manager->currentSession());
    EXPECT_TRUE(sessionStored()) << "the keyring was not asked yet";

    // Another start on the same keyring and files, as after the app ended here.
    std::unique_ptr<VeldaneAccountManager> first = std::move(manager);
    makeManager();
    EXPECT_FALSE(TaskWait::run(manager->restore()));
    EXPECT_FALSE(sessionStored());
    TaskWait::run(std::move(signingOut));
    EXPECT_EQ(first->state(), VeldaneAccountManager::State::signedOut());
}

// A token rotation's answer arrives while the keyring thread waits on something else (a prompt
// nobody answers, a daemon that does not answer): the spent session is marked at once, so an app
// that ends before the keyring gets to the rotated session never sends the spent token again;
// a sign-out then keeps its own, later mark.
TEST_F(VeldaneAccountManagerKeyringUseTest, ARotationMarksTheSpentSessionWithoutWaitingForTheKeyring)
{
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "signed out while the keyring waits" : "rotated while the keyring waits");
        makeManager();
        const auto session = service.addSession();
        storeSession(session, session.expiresAt);
        ASSERT_TRUE(TaskWait::run(manager->restore()));
        const std::optional<StoredSession> spent = storedSession();
        ASSERT_TRUE(spent);

        // Taken by a keyring call that does not end until the test lets it.
        std::promise<void> answered;
        KeyringWork::pool()->start([waiting = answered.get_future().share()] { waiting.wait(); });

        auto refreshing = manager->authClient().refreshSerialized(session.refreshToken);
        std::optional<QCoro::Task<void>> signingOut;
        std::optional<StoredSession> rotated;
        // Its checks end here, not the test: the keyring thread is let go and its work waited for
        // whatever they found.
        [&] {
            auto keys = storage();
            ASSERT_TRUE(QTest::qWaitFor([&] { return SessionRevocation::covers(keys, *spent); }, 10000))
                << "the spent session waits for the keyring to be marked";
            rotated = manager->currentSession();
            ASSERT_TRUE(rotated);
            EXPECT_NE(rotated->vas(), session.vas);
            EXPECT_FALSE(SessionRevocation::covers(keys, *rotated));
            if (signOut) {
                signingOut.emplace(manager->signOut());
                EXPECT_FALSE(manager->currentSession());
                EXPECT_TRUE(SessionRevocation::covers(keys, *rotated)) << "the sign-out's mark was not kept";
            }
            EXPECT_TRUE(SessionRevocation::covers(keys, *spent));
            EXPECT_EQ(storedSession(), spent) << "the keyring was not asked yet";
        }();
        answered.set_value();
        TaskWait::run(std::move(refreshing));
        if (signingOut) {
            TaskWait::run(std::move(*signingOut));
        }
        if (!rotated) {
            continue;
        }

        const int refreshes = service.requestCount(QStringLiteral("/api/app-sessions/refresh"));
        makeManager();
        const std::optional<VeldaneAccount> restored = TaskWait::run(manager->restore());
        EXPECT_EQ(restored.has_value(), !signOut);
        if (restored) {
            EXPECT_EQ(manager->currentSession()->vas(), rotated->vas());
        }
        EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-sessions/refresh")), refreshes);
    }
}

} // namespace
