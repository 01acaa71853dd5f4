// A user's account on a real keyring (gnome-keyring on a private session bus, started by the
// keyring CTest fixture) against the fake identity service: a browser sign-in, the next start
// restoring it, a cancelled sign-in and a sign-out.
#include "Platform/SecretServiceStore.h"
#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/VeldaneAccountBridge.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "support/FakeAccountSetup.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// Service name under which the session item is looked up on the keyring; SetUp and TearDown both
// remove that item, so each test starts and ends without a stored session.
const QString kService = QStringLiteral("com.veldane.account.quillshot");

// Pending events are processed before the log snapshot is read; the result holds every message
// containing text, without its level.
QStringList loggedLines(const QString& text)
{
    QCoreApplication::processEvents();
    QStringList found;
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        if (entry.msg.contains(text)) {
            found.append(entry.msg);
        }
    }
    return found;
}

class AccountSessionKeyringTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The keyring fixture writes the private bus address to a file in its state folder.
        // Setting DBUS_SESSION_BUS_ADDRESS before any test runs points the secret store at that
        // bus.
        QFile address(qEnvironmentVariable("QUILLSHOT_KEYRING_STATE") + QStringLiteral("/address"));
        ASSERT_TRUE(address.open(QIODevice::ReadOnly)) << "keyring fixture not running";
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.readAll().trimmed());
    }

    void SetUp() override
    {
        // The app's own items on the keyring, as the app reaches them.
        m_previousStore = SecretStore::setStandard(std::make_unique<SecretServiceStore>());
        keyring.remove(kService, KeychainStorage::Keys::session(), SecretStore::Kind::secret);
        // A sign-in needs a shown window; without one beginSignIn reports the service unavailable,
        // as the service test shows.
        window.show();
    }
    void TearDown() override
    {
        keyring.remove(kService, KeychainStorage::Keys::session(), SecretStore::Kind::secret);
        SecretStore::setStandard(std::move(m_previousStore));
    }

    bool sessionInKeyring()
    {
        // Reads straight from the keyring through the test's own store, not through the session
        // service.
        return keyring.read(kService, KeychainStorage::Keys::session(), SecretStore::Kind::secret).found();
    }

    QList<RecordingAnalyticsClient::Event> events(const QString& name) const
    {
        QList<RecordingAnalyticsClient::Event> found;
        for (const auto& event : analytics->events()) {
            if (event.name == name) {
                found.append(event);
            }
        }
        return found;
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics recorded;
    std::shared_ptr<RecordingAnalyticsClient> analytics = recorded.client;
    SecretServiceStore keyring;
    FakeAccountSetup setup;
    QWidget window;

private:
    std::unique_ptr<SecretStore> m_previousStore;
};

TEST_F(AccountSessionKeyringTest, SignInIsRestoredAtTheNextStartAndSignOutForgetsIt)
{
    QString accountID;
    {
        auto bridge = setup.makeBridge();
        AccountSessionService session;
        session.attach(bridge.get());
        // The keyring is empty at this point, so the restore ends signed out.
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.didCompleteLaunchRestore(); }, 10000));
        ASSERT_FALSE(session.isSignedIn());

        // Runs when the sign-in would open the browser and completes the sign-in on that page.
        setup.onOpen = [&](const QUrl& page) { setup.signInOnPage(*bridge, page); };
        TaskWait::run(session.signIn(OAuthDriver::ProviderHint::google));

        ASSERT_EQ(setup.opened.size(), 1);
        // The one opened page's query must carry the app's client ID and scope.
        const QUrlQuery request(setup.opened.first());
        EXPECT_EQ(request.queryItemValue(QStringLiteral("client_id")), QStringLiteral("quillshot"));
        EXPECT_EQ(request.queryItemValue(QStringLiteral("scope")), QStringLiteral("veldane.account"));
        const auto exchanges = setup.service.requests(QStringLiteral("/api/app-sessions/exchange"));
        ASSERT_EQ(exchanges.size(), 1);
        // The code exchange must send this device's ID as install_id.
        EXPECT_EQ(exchanges.first().json().value(QStringLiteral("install_id")).toString(),
                  DeviceService::currentDeviceID());
        ASSERT_EQ(events(QStringLiteral("quillshot_auth_completed")).size(), 1);
        EXPECT_EQ(events(QStringLiteral("quillshot_auth_completed"))
                      .first()
                      .properties.value(QStringLiteral("has_email")),
                  QVariant(true));
        // Checked straight after the sign-in task returns; only the authenticated flag is waited
        // for.
        EXPECT_TRUE(sessionInKeyring());
        ASSERT_TRUE(QTest::qWaitFor([&] { return session.isAuthenticated(); }, 5000));
        accountID = *session.veldaneAccountID();
    }

    // The next start: a new bridge and session service on the same keyring.
    auto bridge = setup.makeBridge();
    AccountSessionService session;
    session.attach(bridge.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.didCompleteLaunchRestore(); }, 10000));
    // The second start must restore the same account from the keyring alone.
    EXPECT_EQ(session.veldaneAccountID(), accountID);
    ASSERT_TRUE(session.accountEmail());
    EXPECT_TRUE(session.accountEmail()->contains(QLatin1Char('@')));
    EXPECT_TRUE(bridge->didJustRestore());
    EXPECT_EQ(TaskWait::run(session.launchRoute()), LaunchRoute::app);
    // Only the level-less message is compared, since this helper drops the level.
    EXPECT_EQ(loggedLines(QStringLiteral("launch.route")),
              QStringList{QStringLiteral("launch.route signedIn=true route=app")});
    const auto headers = AccountSessionService::storedAuthorizationHeaders();
    EXPECT_TRUE(headers.value(QStringLiteral("Authorization")).startsWith(QStringLiteral("Bearer vas_")));
    EXPECT_EQ(headers.value(QStringLiteral("X-Veldane-Account-Id")), accountID);
    const auto current = bridge->currentSession();
    ASSERT_TRUE(current);
    // The header must carry exactly the bridge's current session token after Bearer.
    EXPECT_EQ(QStringLiteral("Bearer ") + current->vas, headers.value(QStringLiteral("Authorization")));

    // A settings sign-in the user cancels while the browser is open.
    setup.onOpen = [&](const QUrl&) { session.cancelPendingSignIn(); };
    // The earlier sign-in's events are still recorded, so only the change is counted.
    const int failuresBefore = events(QStringLiteral("quillshot_auth_failed")).size();
    EXPECT_EQ(TaskWait::run(session.beginSignIn(std::nullopt)), SignInResult::cancelled());
    const auto failures = events(QStringLiteral("quillshot_auth_failed"));
    ASSERT_EQ(failures.size() - failuresBefore, 1);
    EXPECT_EQ(failures.last().properties.value(QStringLiteral("error")), QStringLiteral("cancelled"));
    EXPECT_EQ(loggedLines(QStringLiteral("auth.signin")),
              QStringList{QStringLiteral("auth.signin step=begin_sign_in outcome=cancelled provider=none")});
    EXPECT_FALSE(session.isAuthenticating());
    EXPECT_TRUE(sessionInKeyring()) << "a cancelled sign-in keeps the earlier session";

    // Sign-out: the identifier stays until the manager's signed-out state is applied.
    std::optional<QString> idWhenManagerSignedOut;
    // Records the ID at the moment the manager reports signed out; the session as context object
    // ends the connection when the session is destroyed.
    QObject::connect(&bridge->manager(), &VeldaneAccountManager::stateChanged, &session, [&] {
        if (bridge->manager().state().kind() == VeldaneAccountManager::State::Kind::signedOut) {
            idWhenManagerSignedOut = session.veldaneAccountID();
        }
    });
    session.signOut();
    // signOut returns before the account ID is cleared.
    EXPECT_EQ(session.veldaneAccountID(), accountID);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.veldaneAccountID(); }, 10000));
    EXPECT_EQ(idWhenManagerSignedOut, accountID);
    // Sign-out revokes the session on the server exactly once.
    EXPECT_EQ(setup.service.requestCount(QStringLiteral("/api/sessions/revoke")), 1);
    EXPECT_FALSE(sessionInKeyring());
    EXPECT_TRUE(AccountSessionService::storedAuthorizationHeaders().isEmpty());
    EXPECT_EQ(session.accountEmail(), std::nullopt);
    // Analytics is reset once, for the sign-out.
    EXPECT_EQ(analytics->resets(), 1);
}

} // namespace
