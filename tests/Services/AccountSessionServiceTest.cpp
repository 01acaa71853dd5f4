/*
 * Tests the account session service by feeding it manager states, stored sessions and answers from
 * the fake identity service, then checking what it reports. It covers how states fill and clear
 * the account ID, e-mail, analytics identities and sync registrations; the sign-in checks; the
 * launch restore wait and the launch route; removing legacy settings keys; error codes and texts;
 * authorization headers built from a stored session; failed sign-ins; and the account header view.
 * Stored sessions go through KeychainStorage under the app's name, and TearDown deletes that
 * session so no test sees another's.
 */
#include "Services/AccountSessionService.h"

#include "Onboarding/AccountHubView.h"
#include "Services/AuthError.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/SyncService.h"
#include "Services/VeldaneAccountBridge.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "support/FakeAccountSetup.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QLabel>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using State = VeldaneAccountManager::State;
using std::chrono::milliseconds;

namespace {

// Two valid account IDs that differ only in the last digit, for switching accounts.
const QString kAccountID = QStringLiteral("va_0f8c2d3e-aaaa-4bbb-8ccc-000000000001");
const QString kOtherID = QStringLiteral("va_0f8c2d3e-aaaa-4bbb-8ccc-000000000002");

// Builds an account with a default e-mail; pass an empty e-mail to test a missing one.
VeldaneAccount account(const QString& id, const QString& email = QStringLiteral("ada@example.com"))
{
    return VeldaneAccount(VeldaneAccountID(id), email);
}

// Stands in for the sync engine and counts the registrations asked of it.
class SpySyncService final : public SyncService {
public:
    using SyncService::SyncService;
    // Records each trigger, with " forced" appended when force is set; the tests expect only plain
    // "sign_in" entries.
    void registerDeviceIfSignedIn(const QString& trigger, bool force) override
    {
        registrations.append(trigger + (force ? QStringLiteral(" forced") : QString()));
    }
    QStringList registrations;
};

// Writes a session that expires one day from now, so a restore needs no refresh; the launch test
// checks that no request was made.
void storeSession(const QString& vas, const QString& accountID = kAccountID)
{
    KeychainStorage(QStringLiteral("quillshot"))
        .setJSON(StoredSession(vas, QStringLiteral("rt_1"), QDateTime::currentDateTimeUtc().addDays(1),
                               account(accountID), QStringLiteral("quillshot"),
                               QDateTime::currentDateTimeUtc()),
                 KeychainStorage::Keys::session());
}

// Unlike the keyring test's helper, each line here starts with its level, for example "INFO
// launch.route ...".
QStringList loggedLines(const QString& text)
{
    QCoreApplication::processEvents();
    QStringList found;
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        if (entry.msg.contains(text)) {
            found.append(entry.level + QLatin1Char(' ') + entry.msg);
        }
    }
    return found;
}

class AccountSessionServiceTest : public testing::Test {
protected:
    void TearDown() override
    {
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    }

    QStringList eventNames() const { return analytics->eventNames(); }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics recorded;
    std::shared_ptr<RecordingAnalyticsClient> analytics = recorded.client;
    AccountSessionService session;
    DeviceService device;
    // Declared after session and device, so both exist when the spy is built. It only receives
    // registrations where a test sets session.syncService.
    SpySyncService sync{session, device};
};

TEST_F(AccountSessionServiceTest, ManagerStatesFillAndClearTheAccount)
{
    const struct {
        const char* name;
        QList<State> states;
        QStringList identities;
        int registrations;
        int resets;
        std::optional<QString> id;
        std::optional<QString> email;
        bool authenticating;
    } cases[] = {
        {"signing in", {State::signingIn(true)}, {}, 0, 0, std::nullopt, std::nullopt, true},
        {"signing in, then failed",
         {State::signingIn(true), State::failed(VeldaneError::authorizationCancelled())},
         {},
         0,
         0,
         std::nullopt,
         std::nullopt,
         false},
        {"one account twice",
         {State::signingIn(true), State::signedIn(account(kAccountID)),
          State::signedIn(account(kAccountID, QStringLiteral("ada@new.example.com")))},
         {kAccountID},
         2,
         0,
         kAccountID,
         QStringLiteral("ada@new.example.com"),
         false},
        {"another account",
         {State::signedIn(account(kAccountID)), State::signedIn(account(kOtherID))},
         {kAccountID, kOtherID},
         2,
         0,
         kOtherID,
         QStringLiteral("ada@example.com"),
         false},
        {"signed out while nobody was signed in",
         {State::signedOut()},
         {},
         0,
         0,
         std::nullopt,
         std::nullopt,
         false},
        {"signed out after a sign-in",
         {State::signedIn(account(kAccountID)), State::signedOut(), State::signedOut()},
         {kAccountID},
         1,
         1,
         std::nullopt,
         std::nullopt,
         false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        ScopedAnalytics scoped;
        AccountSessionService service;
        SpySyncService spy(service, device);
        // Without this, registrations would not reach the spy.
        service.syncService = &spy;
        QSignalSpy notices(&service, &AccountSessionService::accountChangedNotification);
        for (const State& state : entry.states) {
            service.applyManagerState(state);
        }
        EXPECT_EQ(scoped.client->identities(), entry.identities);
        // QStringList(n, text) builds n copies, so 2 expects ["sign_in", "sign_in"].
        EXPECT_EQ(spy.registrations, QStringList(entry.registrations, QStringLiteral("sign_in")));
        EXPECT_EQ(scoped.client->resets(), entry.resets);
        EXPECT_EQ(service.veldaneAccountID(), entry.id);
        EXPECT_EQ(service.accountEmail(), entry.email);
        EXPECT_EQ(service.isAuthenticating(), entry.authenticating);
        // One notification per state applied, repeats included.
        EXPECT_EQ(notices.count(), entry.states.size());
    }
}

TEST_F(AccountSessionServiceTest, SignInTestsFollowTheIdentifier)
{
    const struct {
        QString id;
        bool signedIn;
        bool authenticated;
    } cases[] = {
        {kAccountID, true, true},
        {QStringLiteral("abc"), true, false},
        {QString(), false, false},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.id.toStdString());
        AccountSessionService service;
        service.applyManagerState(State::signedIn(account(entry.id)));
        EXPECT_EQ(service.isSignedIn(), entry.signedIn);
        EXPECT_EQ(service.hasValidAppSession(), entry.signedIn);
        EXPECT_EQ(service.isAuthenticated(), entry.authenticated);
        // The sync engine asks from its own threads.
        EXPECT_EQ(QtConcurrent::run([&service] { return service.hasValidAppSession(); }).result(),
                  entry.signedIn);
    }
}

TEST_F(AccountSessionServiceTest, AwaitLaunchRestoreGivesUpAfterThreeSecondsOrReturnsAtOnce)
{
    // The injected clock and sleep make the wait instant: each sleep advances fakeNow by the
    // requested time instead of waiting.
    milliseconds fakeNow{0};
    int polls = 0;
    session.now = [&] { return AccountSessionService::Clock::time_point(fakeNow); };
    session.sleep = [&](milliseconds duration) -> QCoro::Task<> {
        fakeNow += duration;
        ++polls;
        co_return;
    };
    TaskWait::run(session.awaitLaunchRestore());
    // Nothing completes the restore, so it polls until 3 s have passed: 60 polls adding up to 3000
    // ms, 50 ms each on average.
    EXPECT_EQ(polls, 60);
    EXPECT_EQ(fakeNow, 3000ms);

    polls = 0;
    (void)TaskWait::run(session.launchRoute());
    ASSERT_TRUE(session.didCompleteLaunchRestore());
    TaskWait::run(session.awaitLaunchRestore());
    EXPECT_EQ(polls, 0);
}

TEST_F(AccountSessionServiceTest, StartRemovesOnlyTheLegacyAccountKeys)
{
    for (const QString& key : AccountSessionService::legacyAccountDefaults()) {
        defaults.store().setValue(key, QStringLiteral("old"));
    }
    // Two keys that are not legacy, which must survive the start.
    defaults.store().setValue(QStringLiteral("hasCompletedOnboardingV3"), true);
    defaults.store().setValue(QStringLiteral("quillshot.deviceId"), QStringLiteral("D1"));
    // Constructing the service is what removes the legacy keys.
    AccountSessionService started;
    EXPECT_EQ(AccountSessionService::legacyAccountDefaults().size(), 7);
    for (const QString& key : AccountSessionService::legacyAccountDefaults()) {
        EXPECT_FALSE(defaults.store().contains(key)) << key.toStdString();
    }
    EXPECT_EQ(defaults.store().boolValue(QStringLiteral("hasCompletedOnboardingV3")), true);
    EXPECT_EQ(defaults.store().stringValue(QStringLiteral("quillshot.deviceId")), QStringLiteral("D1"));
}

TEST_F(AccountSessionServiceTest, LibraryErrorsBecomeCodesAndTexts)
{
    // Shared by an expired session and an unrecognized exception.
    const QString retry = QStringLiteral("Sign-in didn't complete. Please try again.");
    const struct {
        VeldaneError error;
        QString code;
        QString text;
        QString friendly;
    } cases[] = {
        {VeldaneError::serverError(503), QStringLiteral("server_error_503_none"),
         QStringLiteral("serverError(status: 503, code: nil)"), QStringLiteral("Server error (503).")},
        {VeldaneError::serverError(429, QStringLiteral("rate_limited")),
         QStringLiteral("server_error_429_rate_limited"),
         QStringLiteral("serverError(status: 429, code: \"rate_limited\")"),
         QStringLiteral("Server error (429 \u2014 rate_limited).")},
        {VeldaneError::malformedResponse(QStringLiteral("vas")), QStringLiteral("malformed_response"),
         QStringLiteral("malformedResponse(field: \"vas\")"),
         QStringLiteral("Couldn't read the server response (vas).")},
        {VeldaneError::notSignedIn(), QStringLiteral("not_signed_in"), QStringLiteral("notSignedIn"),
         QStringLiteral("Sign in to continue.")},
        {VeldaneError::sessionExpired(), QStringLiteral("session_expired"), QStringLiteral("sessionExpired"),
         retry},
        {VeldaneError::networkUnavailable(), QStringLiteral("network_unavailable"),
         QStringLiteral("networkUnavailable"), QStringLiteral("Can't reach the network. Try again.")},
        {VeldaneError::authorizationCancelled(), QStringLiteral("cancelled"),
         QStringLiteral("authorizationCancelled"), QStringLiteral("Sign-in was cancelled.")},
        // Cases without a code of their own are logged by their rendering.
        {VeldaneError::keychainFailure(-25300), QStringLiteral("keychainFailure(status: -25300)"),
         QStringLiteral("keychainFailure(status: -25300)"),
         QStringLiteral("Couldn't read your stored sign-in (-25300).")},
        {VeldaneError::authorizationFailed(QStringLiteral("Unable to open the browser.")),
         QStringLiteral("authorizationFailed(reason: \"Unable to open the browser.\")"),
         QStringLiteral("authorizationFailed(reason: \"Unable to open the browser.\")"),
         QStringLiteral("Sign-in failed: Unable to open the browser.")},
        {VeldaneError::clientKilled(), QStringLiteral("clientKilled(replacement: nil)"),
         QStringLiteral("clientKilled(replacement: nil)"),
         QStringLiteral("This version is no longer supported. Please update.")},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(AccountSessionService::veldaneErrorCode(entry.error), entry.code);
        EXPECT_EQ(AccountSessionService::errorText(entry.error), entry.text);
        EXPECT_EQ(AccountSessionService::friendlySignInError(entry.error), entry.friendly);
    }
    // An exception with an empty message gets the retry text, while a transport error's own
    // message is shown as is.
    EXPECT_EQ(AccountSessionService::friendlySignInError(std::runtime_error("")), retry);
    EXPECT_EQ(
        AccountSessionService::friendlySignInError(AuthError::transport(QStringLiteral("Host unreachable"))),
        QStringLiteral("Host unreachable"));
}

TEST_F(AccountSessionServiceTest, AuthErrorsCarryTextAndReasonCode)
{
    const struct {
        AuthError error;
        QString description;
        QString reason;
    } cases[] = {
        {AuthError::http(500), QStringLiteral("Quillshot request failed (500)."),
         QStringLiteral("http_error")},
        {AuthError::http(409, QStringLiteral("conflict")),
         QStringLiteral("Quillshot request failed (409: conflict)."), QStringLiteral("conflict")},
        {AuthError::http(409, QString()), QStringLiteral("Quillshot request failed (409)."), QString()},
        {AuthError::transport(QStringLiteral("Connection refused")), QStringLiteral("Connection refused"),
         QStringLiteral("network_error")},
        {AuthError::notSignedIn(), QStringLiteral("Sign in to Quillshot to continue."),
         QStringLiteral("not_signed_in")},
        {AuthError::unavailable(),
         QStringLiteral("Quillshot is temporarily unavailable. Please try again in a minute."),
         QStringLiteral("unavailable")},
        {AuthError::sessionExpired(), QStringLiteral("Your session expired. Sign in again."),
         QStringLiteral("session_expired")},
        {AuthError::invalidResponse(), QStringLiteral("Quillshot returned an unexpected response."),
         QStringLiteral("invalid_response")},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.error.description(), entry.description);
        EXPECT_EQ(entry.error.reasonCode(), entry.reason);
    }
}

TEST_F(AccountSessionServiceTest, HeadersComeFromAStoredSessionWithAWellFormedToken)
{
    // The four headers a well-formed stored session yields.
    const AccountSessionService::HeaderMap four = {
        {QStringLiteral("Authorization"), QStringLiteral("Bearer vas_x")},
        {QStringLiteral("X-Veldane-Account-Id"), kAccountID},
        {QStringLiteral("X-Veldane-App"), QStringLiteral("quillshot")},
        {QStringLiteral("X-Veldane-Platform"), QStringLiteral("linux")},
    };
    const struct {
        const char* name;
        std::optional<QString> vas;
        QString accountID;
        AccountSessionService::HeaderMap headers;
        bool rejected;
    } cases[] = {
        {"nothing stored", std::nullopt, kAccountID, {}, false},
        {"session token", QStringLiteral("vas_x"), kAccountID, four, false},
        {"other token form", QStringLiteral("x"), kAccountID, {}, false},
        {"empty token", QString(), kAccountID, {}, false},
        {"line break in the token", QStringLiteral("vas_x\r\nX-Injected: 1"), kAccountID, {}, true},
        {"line break in the account",
         QStringLiteral("vas_x"),
         kAccountID + QStringLiteral("\nX-Injected: 1"),
         {},
         true},
        {"tab in the token", QStringLiteral("vas_x\ty"), kAccountID, {}, true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Cases share the fixture's storage, so each clears it first.
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
        if (entry.vas) {
            storeSession(*entry.vas, entry.accountID);
        }
        const qsizetype warningsBefore = loggedLines(QStringLiteral("auth.headers:")).size();
        EXPECT_EQ(AccountSessionService::storedAuthorizationHeaders(), entry.headers);
        // The static read and the instance read must agree.
        EXPECT_EQ(session.authorizationHeaders(), entry.headers);

        QNetworkRequest request;
        request.setRawHeader("Authorization", "Bearer earlier");
        request.setRawHeader("X-Other", "kept");
        // On refusal the request is left alone; on success Authorization is overwritten and three
        // headers are added: 2 existing + 3 new = 5.
        EXPECT_EQ(session.applyAuthorization(request), !entry.headers.isEmpty());
        if (entry.headers.isEmpty()) {
            EXPECT_EQ(request.rawHeaderList(), (QList<QByteArray>{"Authorization", "X-Other"}));
            EXPECT_EQ(request.rawHeader("Authorization"), QByteArray("Bearer earlier"));
        } else {
            EXPECT_EQ(request.rawHeaderList().size(), 5);
            for (auto it = entry.headers.constBegin(); it != entry.headers.constEnd(); ++it) {
                EXPECT_EQ(request.rawHeader(it.key().toLatin1()), it.value().toUtf8());
            }
        }
        const QStringList warnings = loggedLines(QStringLiteral("auth.headers:"));
        // Three reads above, one line each, never with the value.
        EXPECT_EQ(warnings.size() - warningsBefore, entry.rejected ? 3 : 0);
        EXPECT_FALSE(warnings.join(u'\n').contains(QStringLiteral("Injected")));
    }
}

TEST_F(AccountSessionServiceTest, LaunchWithoutAStoredSessionRoutesToSignIn)
{
    FakeAccountSetup setup;
    auto bridge = setup.makeBridge();
    session.attach(bridge.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.didCompleteLaunchRestore(); }, 5000));
    EXPECT_FALSE(session.isSignedIn());
    EXPECT_EQ(TaskWait::run(session.launchRoute()), LaunchRoute::signIn);
    EXPECT_EQ(loggedLines(QStringLiteral("launch.route")),
              QStringList{QStringLiteral("INFO launch.route signedIn=false route=sign_in")});
    EXPECT_TRUE(analytics->identities().isEmpty());
}

TEST_F(AccountSessionServiceTest, LaunchWithAStoredSessionRestoresItBeforeSayingItIsDone)
{
    storeSession(QStringLiteral("vas_1"));
    FakeAccountSetup setup;
    auto bridge = setup.makeBridge();
    session.syncService = &sync;
    session.attach(bridge.get());
    // Restore runs asynchronously, so right after attach it has not finished.
    EXPECT_FALSE(session.didCompleteLaunchRestore());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.didCompleteLaunchRestore(); }, 5000));
    // Done means the account is in place.
    EXPECT_EQ(session.veldaneAccountID(), kAccountID);
    EXPECT_EQ(session.accountEmail(), QStringLiteral("ada@example.com"));
    EXPECT_EQ(sync.registrations, QStringList{QStringLiteral("sign_in")});
    // The restored account is identified twice.
    EXPECT_EQ(analytics->identities(), (QStringList{kAccountID, kAccountID}));
    EXPECT_TRUE(bridge->didJustRestore());

    EXPECT_EQ(TaskWait::run(session.launchRoute()), LaunchRoute::app);
    EXPECT_EQ(loggedLines(QStringLiteral("launch.route")),
              QStringList{QStringLiteral("INFO launch.route signedIn=true route=app")});
    // No network: the stored session had not expired.
    EXPECT_EQ(setup.service.requests().size(), 0);
}

TEST_F(AccountSessionServiceTest, LaunchRouteClearsAnAccountTheStoreNoLongerHas)
{
    FakeAccountSetup setup;
    auto bridge = setup.makeBridge();
    session.attach(bridge.get());
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.didCompleteLaunchRestore(); }, 5000));
    // Applies an account the store does not have; launchRoute checks the store and clears it.
    session.applyManagerState(State::signedIn(account(kAccountID)));
    EXPECT_EQ(TaskWait::run(session.launchRoute()), LaunchRoute::signIn);
    EXPECT_EQ(session.veldaneAccountID(), std::nullopt);
    EXPECT_EQ(session.accountEmail(), std::nullopt);
}

TEST_F(AccountSessionServiceTest, LaunchRouteWithoutABridgeGoesByTheOnboardingFlag)
{
    for (const bool onboarded : {false, true}) {
        // Without a bridge, the route follows only the onboarding flag; both runs log
        // outcome=no_bridge.
        ScopedMemoryDefaults flag({{QStringLiteral("hasCompletedOnboardingV3"), onboarded}});
        AccountSessionService service;
        EXPECT_EQ(TaskWait::run(service.launchRoute()), onboarded ? LaunchRoute::app : LaunchRoute::signIn);
        EXPECT_TRUE(service.didCompleteLaunchRestore());
    }
    EXPECT_EQ(loggedLines(QStringLiteral("outcome=no_bridge")).size(), 2);
}

TEST_F(AccountSessionServiceTest, SignInWithoutAWindowIsUnavailableAndTracksNothing)
{
    FakeAccountSetup setup;
    auto bridge = setup.makeBridge();
    // No bridge is attached and no window is shown: the result is the unavailable text.
    const SignInResult result = TaskWait::run(session.beginSignIn(OAuthDriver::ProviderHint::google));
    EXPECT_EQ(result, SignInResult::failed(QStringLiteral(
                          "Quillshot is temporarily unavailable. Please try again in a minute.")));

    session.attach(bridge.get());
    // Attaching a bridge without a shown window gives the same result.
    EXPECT_EQ(TaskWait::run(session.beginSignIn(std::nullopt)), result);
    try {
        // signIn reports the same failure by throwing an AuthError rather than returning a result.
        TaskWait::run(session.signIn(OAuthDriver::ProviderHint::email));
        ADD_FAILURE() << "signIn did not fail";
    } catch (const AuthError& error) {
        EXPECT_EQ(error.code(), AuthError::Code::unavailable);
    }
    EXPECT_FALSE(session.isAuthenticating());
    EXPECT_TRUE(eventNames().isEmpty());
    // Neither an analytics event nor a browser page comes from a refused start.
    EXPECT_TRUE(setup.opened.isEmpty());
}

TEST_F(AccountSessionServiceTest, ASettingsSignInTheServiceRefusesEndsWithItsText)
{
    FakeAccountSetup setup;
    // The code exchange answers 503 with an empty JSON body.
    setup.service.setAnswer(QStringLiteral("/api/app-sessions/exchange"),
                            FakeIdentityService::Answer::json(503, {}));
    auto bridge = setup.makeBridge();
    session.attach(bridge.get());
    QWidget window;
    window.show();
    setup.onOpen = [&](const QUrl& page) { setup.signInOnPage(*bridge, page); };

    const SignInResult result = TaskWait::run(session.beginSignIn(OAuthDriver::ProviderHint::google));
    EXPECT_EQ(result, SignInResult::failed(QStringLiteral("Server error (503).")));
    EXPECT_FALSE(session.isAuthenticating());
    // Failures are logged at ERROR, with the error code as the cause.
    EXPECT_EQ(loggedLines(QStringLiteral("auth.signin")),
              QStringList{QStringLiteral("ERROR auth.signin step=begin_sign_in outcome=failed "
                                         "provider=google cause=server_error_503_none")});
    EXPECT_EQ(eventNames(), (QStringList{QStringLiteral("quillshot_auth_started"),
                                         QStringLiteral("quillshot_auth_failed")}));
    const QVariantMap failed = analytics->events().last().properties;
    // The analytics error is the rendering, not the code, and a sign-in started here carries no
    // source property.
    EXPECT_EQ(failed.value(QStringLiteral("error")), QStringLiteral("serverError(status: 503, code: nil)"));
    EXPECT_EQ(failed.value(QStringLiteral("provider_hint")), QStringLiteral("google"));
    EXPECT_EQ(failed.value(QStringLiteral("auth_transport")), QStringLiteral("aswas"));
    EXPECT_FALSE(failed.contains(QStringLiteral("source")));
}

TEST_F(AccountSessionServiceTest, AccountHeaderShowsTheEmailOnlyWhenThereIsOne)
{
    AccountHubView hub(session);
    hub.show();
    EXPECT_EQ(hub.captionLabel()->text(), QStringLiteral("YOUR VELDANE ACCOUNT"));
    EXPECT_FALSE(hub.emailLabel()->isVisible()) << "no e-mail";

    // An account with an empty e-mail still keeps the e-mail label hidden.
    session.applyManagerState(State::signedIn(account(kAccountID, QString())));
    EXPECT_FALSE(hub.emailLabel()->isVisible()) << "empty e-mail";

    // Outside text: markup in it is shown as written.
    const QString email = QStringLiteral("<b>ada</b>@example.com");
    session.applyManagerState(State::signedIn(account(kAccountID, email)));
    EXPECT_TRUE(hub.emailLabel()->isVisible());
    EXPECT_EQ(hub.emailLabel()->text(), email);
    // Plain text format keeps markup in the e-mail from being interpreted.
    EXPECT_EQ(hub.emailLabel()->textFormat(), Qt::PlainText);

    session.applyManagerState(State::signedOut());
    EXPECT_FALSE(hub.emailLabel()->isVisible());
}

} // namespace
