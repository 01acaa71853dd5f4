/*
 * Tests VeldaneAccountBridge against FakeAccountSetup's service and network, a fake app chrome,
 * and a secret store that notes which thread reads the stored session. The fixture builds its
 * bridge from those members, storeSession writes a StoredSession where the bridge's restore looks
 * for it, and logged picks diagnostic log entries by substring. The tests cover the library
 * configuration the bridge builds, how log lines are formed and leveled, the just-restored flag
 * and its window, when currentSession answers across sign-in states, the once-per-run notice when
 * no keyring keeps the session, and which window the bridge picks as the sign-in anchor.
 */
#include "Services/VeldaneAccountBridge.h"

#include "Platform/FakeAppChrome.h"
#include "Platform/FakeDesktopNotifier.h"
#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/MemorySecretStore.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/Constants.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneConfig.h"
#include "support/FakeAccountSetup.h"
#include "support/ForwardingSecretStore.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// Written into every stored session and compared with the restored account.
const QString kAccountID = QStringLiteral("va_0f8c2d3e-aaaa-4bbb-8ccc-000000000001");

// The memory store, noting whether each read of the stored session ran on the main thread.
class ThreadNotingStore final : public ForwardingSecretStore {
public:
    ThreadNotingStore()
        : ForwardingSecretStore(m_items)
    {
    }
    // Only reads of the session key are noted; all reads are passed on unchanged.
    ReadResult read(const QString& service, const QString& account, Kind kind) override
    {
        if (account == KeychainStorage::Keys::session()) {
            // True when the read ran on the application's main thread.
            sessionReadsOnMainThread.append(QThread::currentThread() == qApp->thread());
        }
        return ForwardingSecretStore::read(service, account, kind);
    }

    QList<bool> sessionReadsOnMainThread;

private:
    MemorySecretStore m_items;
};

class VeldaneAccountBridgeTest : public testing::Test {
protected:
    // The expiry defaults to a day ahead, so a stored session is not already expired; the refresh
    // token is a fixed "rt_1".
    void storeSession(const QString& vas,
                      const QDateTime& expiresAt = QDateTime::currentDateTimeUtc().addDays(1))
    {
        // No access group is given, matching the configuration test's expectation that none is
        // set.
        KeychainStorage(QStringLiteral("quillshot"), std::nullopt, &store)
            .setJSON(
                StoredSession(vas, QStringLiteral("rt_1"), expiresAt,
                              VeldaneAccount(VeldaneAccountID(kAccountID), QStringLiteral("ada@example.com")),
                              QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                KeychainStorage::Keys::session());
    }

    static QList<DiagnosticLog::Entry> logged(const QString& text)
    {
        QCoreApplication::processEvents();
        QList<DiagnosticLog::Entry> found;
        for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
            // Matches by substring, so a pattern counts every entry that contains it.
            if (entry.msg.contains(text)) {
                found.append(entry);
            }
        }
        return found;
    }

    ScopedMemoryDefaults defaults;
    ThreadNotingStore store;
    FakeAccountSetup setup;
    FakeAppChrome chrome;
    // Built in its initializer after setup, chrome and store, which are declared earlier and so
    // already exist.
    std::unique_ptr<VeldaneAccountBridge> bridge = setup.makeBridge(&chrome, &store);
};

TEST_F(VeldaneAccountBridgeTest, ConfigurationIsTheAppsOwn)
{
    const VeldaneConfig& config = bridge->manager().config();
    EXPECT_EQ(config.authorityURL(), setup.service.baseUrl());
    EXPECT_EQ(config.identityURL(), setup.service.baseUrl());
    EXPECT_EQ(config.appSlug(), QStringLiteral("quillshot"));
    EXPECT_EQ(config.clientID(), QStringLiteral("quillshot"));
    EXPECT_EQ(config.clientVersion(), Constants::version());
    EXPECT_EQ(config.libVersion(), QStringLiteral("0.9.2"));
    EXPECT_EQ(config.redirectURI(), QUrl(QStringLiteral("quillshot://auth/callback")));
    EXPECT_EQ(config.preferredScheme(), AuthScheme::systemBrowser);
    EXPECT_EQ(config.keychainAccessGroup(), std::nullopt);
    EXPECT_EQ(config.scopes(), QStringList{QStringLiteral("veldane.account")});
    EXPECT_EQ(config.urlSession(), &setup.network);
    EXPECT_TRUE(config.logger());
    // The device identifier is the install identifier.
    EXPECT_EQ(config.installID(), DeviceService::currentDeviceID());
}

TEST_F(VeldaneAccountBridgeTest, LogLinesSortTheWholePairs)
{
    const struct {
        QMap<QString, QString> fields;
        QString line;
    } cases[] = {
        {{{QStringLiteral("b"), QStringLiteral("2")}, {QStringLiteral("a"), QStringLiteral("1")}},
         QStringLiteral("facade.ev a=1 b=2")},
        // "-" sorts before "=".
        {{{QStringLiteral("a"), QStringLiteral("x")}, {QStringLiteral("a-b"), QStringLiteral("y")}},
         QStringLiteral("facade.ev a-b=y a=x")},
        {{}, QStringLiteral("facade.ev ")},
        {{{QStringLiteral("status"), QStringLiteral("a b")}}, QStringLiteral("facade.ev status=a b")},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(VeldaneAccountBridge::logLine(QStringLiteral("ev"), entry.fields), entry.line);
    }
}

TEST_F(VeldaneAccountBridgeTest, WarningsAndErrorsAreLoggedAtErrorLevel)
{
    const struct {
        VeldaneLogLevel level;
        const char* event;
        QString tag;
    } cases[] = {
        {VeldaneLogLevel::debug, "lvl_debug", QStringLiteral("INFO")},
        {VeldaneLogLevel::info, "lvl_info", QStringLiteral("INFO")},
        {VeldaneLogLevel::warning, "lvl_warning", QStringLiteral("ERROR")},
        {VeldaneLogLevel::error, "lvl_error", QStringLiteral("ERROR")},
    };
    // Through the configured hook, as the library calls it.
    for (const auto& entry : cases) {
        // Called through the logger stored in the config, the same hook the library itself calls.
        bridge->manager().config().logger()(entry.level, QLatin1String(entry.event),
                                            {{QStringLiteral("k"), QStringLiteral("v")}});
    }
    for (const auto& entry : cases) {
        const auto lines = logged(QStringLiteral("facade.%1 k=v").arg(QLatin1String(entry.event)));
        // Each event must produce exactly one line: debug and info are tagged INFO, warning and
        // error are tagged ERROR.
        ASSERT_EQ(lines.size(), 1) << entry.event;
        EXPECT_EQ(lines.first().level, entry.tag) << entry.event;
    }
}

TEST_F(VeldaneAccountBridgeTest, RestoreWithNothingStoredLeavesTheFlagDown)
{
    QSignalSpy changes(bridge.get(), &VeldaneAccountBridge::didJustRestoreChanged);
    // With nothing stored, restore yields no account and the flag never changes, so no signal
    // fires.
    EXPECT_EQ(TaskWait::run(bridge->restore()), std::nullopt);
    EXPECT_FALSE(bridge->didJustRestore());
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(VeldaneAccountBridgeTest, RestoreReadsTheSessionOffTheMainThreadAndRaisesTheFlagForAWhile)
{
    storeSession(QStringLiteral("vas_1"));
    // The window is shortened so the flag drops within the test's waits.
    bridge->setJustRestoredDuration(100ms);
    QSignalSpy changes(bridge.get(), &VeldaneAccountBridge::didJustRestoreChanged);

    const auto account = TaskWait::run(bridge->restore());
    ASSERT_TRUE(account);
    EXPECT_EQ(account->veldaneAccountId().raw(), kAccountID);
    EXPECT_TRUE(bridge->didJustRestore());
    // One session read so far, and it ran off the main thread.
    EXPECT_EQ(store.sessionReadsOnMainThread, QList<bool>{false});

    // A second restore within the window does not extend the first one's.
    ASSERT_TRUE(TaskWait::run(bridge->restore()));
    // Still one change: the flag was already up, and the second restore does not restart the
    // window.
    EXPECT_EQ(changes.count(), 1);
    ASSERT_TRUE(changes.wait(2000));
    EXPECT_FALSE(bridge->didJustRestore());
    // The flag comes down once, when the first window ends, for two changes in all.
    EXPECT_TRUE(QTest::qWaitFor([&] { return changes.count() == 2; }, 2000));
    EXPECT_FALSE(store.sessionReadsOnMainThread.contains(true));
}

TEST_F(VeldaneAccountBridgeTest, CurrentSessionOnlyWhileSignedIn)
{
    storeSession(QStringLiteral("abc"));
    // A session in the store alone is not enough; it counts only after restore.
    EXPECT_FALSE(bridge->currentSession()) << "signed out";

    ASSERT_TRUE(TaskWait::run(bridge->restore()));
    const auto session = bridge->currentSession();
    ASSERT_TRUE(session) << "signed in";
    // The token is handed over as stored, prefix or not.
    EXPECT_EQ(session->vas, QStringLiteral("abc"));
    EXPECT_EQ(session->accountID, kAccountID);
    EXPECT_EQ(session->email, QStringLiteral("ada@example.com"));

    // Answered from the manager's copy: the keyring is not asked again, on any thread.
    const qsizetype reads = store.sessionReadsOnMainThread.size();
    EXPECT_TRUE(bridge->currentSession());
    // No new read is noted, so the answer came from memory.
    EXPECT_EQ(store.sessionReadsOnMainThread.size(), reads);
    TaskWait::run(bridge->manager().signOut());
    EXPECT_FALSE(bridge->currentSession()) << "signed out";

    // A browser sign-in that waits: signing in, then failed once cancelled.
    storeSession(QStringLiteral("vas_2"));
    auto signingIn = bridge->manager().signInViaSystemBrowser(std::nullopt);
    // The browser sign-in is still waiting, so the state is signingIn and no session is handed
    // out.
    ASSERT_EQ(bridge->manager().state().kind(), VeldaneAccountManager::State::Kind::signingIn);
    EXPECT_FALSE(bridge->currentSession()) << "signing in";
    // Cancelling is retried until it reports success, within 5 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bridge->manager().cancelSignIn(); }, 5000));
    // The cancelled sign-in's task throws and leaves the manager in the failed state.
    EXPECT_THROW(TaskWait::run(std::move(signingIn)), VeldaneError);
    ASSERT_EQ(bridge->manager().state().kind(), VeldaneAccountManager::State::Kind::failed);
    EXPECT_FALSE(bridge->currentSession()) << "failed";
}

// Without a keyring the session lives for this run only: the user is told once a run, at the
// first such sign-in.
TEST_F(VeldaneAccountBridgeTest, ASignInNoKeyringKeepsIsNoticedOnceARun)
{
    QTemporaryDir files;
    auto* noKeyring = new MemorySecretStore;
    noKeyring->unavailable = true;
    // The stack holds a keyring marked unavailable, then a memory store, then a file store in a
    // temporary folder.
    FallbackSecretStore stack(std::unique_ptr<SecretStore>(noKeyring), std::make_unique<MemorySecretStore>(),
                              std::make_unique<FileSecretStore>(files.path()));
    // Each pass stands for one run: it gets a new bridge and a new notifier on the same stack.
    for (const int run : {1, 2}) {
        SCOPED_TRACE(run);
        auto notifier = std::make_shared<FakeDesktopNotifier>();
        setup.notifier = notifier;
        auto memoryOnly = setup.makeBridge(&chrome, &stack);
        // Opening the sign-in page completes the sign-in on it at once, so no real browser is
        // involved.
        setup.onOpen = [&](const QUrl& page) { setup.signInOnPage(*memoryOnly, page); };
        for (int signIn = 0; signIn < 2; ++signIn) {
            TaskWait::run(memoryOnly->manager().signInViaSystemBrowser(std::nullopt));
            ASSERT_EQ(memoryOnly->manager().state().kind(), VeldaneAccountManager::State::Kind::signedIn);
        }
        // Two sign-ins in the run, one notice.
        ASSERT_EQ(notifier->shown.size(), 1);
        EXPECT_EQ(notifier->shown.first().title, QStringLiteral("Quillshot"));
        EXPECT_EQ(notifier->shown.first().body, VeldaneAccountBridge::notRememberedNotice());
        EXPECT_TRUE(notifier->shown.first().body.contains(QStringLiteral("sign-in will not be remembered")));
    }
    // The log still records every sign-in: two runs with two sign-ins each give four lines.
    EXPECT_EQ(logged(QStringLiteral("auth.signin step=store_session outcome=memory_only")).size(), 4);

    // With a keyring that keeps the session, nothing is said.
    auto notifier = std::make_shared<FakeDesktopNotifier>();
    setup.notifier = notifier;
    // The thread-noting store keeps the session, so signing in through it shows no notice.
    auto kept = setup.makeBridge(&chrome, &store);
    setup.onOpen = [&](const QUrl& page) { setup.signInOnPage(*kept, page); };
    TaskWait::run(kept->manager().signInViaSystemBrowser(std::nullopt));
    EXPECT_TRUE(notifier->shown.isEmpty());
}

TEST_F(VeldaneAccountBridgeTest, PresentationAnchorSkipsPanelsAndBringsAWindowForward)
{
    QWidget picker(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    QWidget overlay(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    picker.show();
    overlay.show();
    // A tool window and a window that bypasses the window manager are both passed over; with
    // nothing else open there is no anchor and the policy stays as it was.
    EXPECT_EQ(bridge->presentationAnchor(), nullptr);
    EXPECT_EQ(chrome.policyChanges, 0);
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::accessory);

    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Settings"));
    ASSERT_FALSE(settings.isVisible());
    // An ordinary top-level window is taken even while hidden; the bridge shows it and makes the
    // app a regular app so it can come forward.
    EXPECT_EQ(bridge->presentationAnchor(), &settings);
    EXPECT_TRUE(settings.isVisible());
    EXPECT_EQ(chrome.activationPolicy(), AppChrome::ActivationPolicy::regular);
}

} // namespace
