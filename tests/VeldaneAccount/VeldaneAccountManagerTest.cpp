/*
 * Tests VeldaneAccountManager against a fake identity service, an in-memory session store that can
 * refuse writes, a fake Apple driver, and a URL opener that stands in for the browser. The fixture
 * builds each manager from its own members, so a test steers the browser through onOpened and
 * openerWorks, the Apple sheet through appleOutcome, and the service through queued answers. It
 * also subscribes to state changes, collecting every delivered State in seen. Most tests are
 * tables run in a loop under SCOPED_TRACE. Each case resets the stored session, the service's
 * queued answers and request log, and sometimes the manager, before driving one operation and
 * checking the states, the stored session and the requests that reached the service.
 */
#include "VeldaneAccount/VeldaneAccountManager.h"

#include "Platform/MemorySecretStore.h"
#include "Platform/RecordingSystemLog.h"
#include "VeldaneAccount/InMemoryStorage.h"
#include "VeldaneAccount/Internal/AuthClient.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeIdentityService.h"
#include "support/FakeAppleDriver.h"
#include "support/TaskWait.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

// Readable failures; internal to this file.
static void PrintTo(const VeldaneError& error, std::ostream* out)
{
    *out << "VeldaneError(" << static_cast<int>(error.code()) << ", \"" << error.description().toStdString()
         << "\")";
}

// Prints a State as its kind, then the account's primary email and any error in brackets, so a
// failed EXPECT_EQ on states or on lists of states shows readable values. The names are looked up
// by the integer value of kind(), so the array order must follow the enum's order, from 0 to 3.
static void PrintTo(const VeldaneAccountManager::State& state, std::ostream* out)
{
    static const char* const kinds[] = {"signingIn", "signedIn", "failed", "signedOut"};
    *out << kinds[static_cast<int>(state.kind())];
    if (state.account()) {
        *out << "(" << state.account()->emailPrimary().toStdString() << ")";
    }
    if (state.error()) {
        *out << "(";
        PrintTo(*state.error(), out);
        *out << ")";
    }
}

using namespace std::chrono_literals;
using Answer = FakeIdentityService::Answer;
using State = VeldaneAccountManager::State;

namespace {

// The callback address put into the config. redirectFor builds returns on it, and the failure
// table checks that no error description leaks its scheme.
const QUrl kRedirect(QStringLiteral("quillshot://auth/callback"));

// The session store, able to refuse writes as a locked keyring does.
class TestStorage final : public VeldaneAccountDataStorage {
public:
    // Throws before touching m_items, so a refused write leaves the previously stored session in
    // place. Only writes can be refused; getData and deleteData pass straight through, so a
    // refused write can still be followed by a read or a delete.
    void setData(const QByteArray& data, const QString& key) override
    {
        if (refuseWrites) {
            throw VeldaneError::keychainFailure(-25308);
        }
        m_items.setData(data, key);
    }
    std::optional<QByteArray> getData(const QString& key) override { return m_items.getData(key); }
    void deleteData(const QString& key) override { m_items.deleteData(key); }

    // Tests set this around a single operation and clear it straight after, so that their own
    // setup writes through storeSession still succeed.
    bool refuseWrites = false;

private:
    InMemoryStorage m_items;
};

// Runs the task to the end and returns the VeldaneError it threw, or nullopt if it finished. Any
// value it produced is discarded, and exceptions of other types propagate to the test.
template <typename T> std::optional<VeldaneError> errorOf(QCoro::Task<T> task)
{
    try {
        TaskWait::run(std::move(task));
    } catch (const VeldaneError& error) {
        return error;
    }
    return std::nullopt;
}

class VeldaneAccountManagerTest : public testing::Test {
protected:
    // Every test starts with a manager already subscribed and with seen empty.
    void SetUp() override { makeManager(); }

    // A new manager on the same store and service, with a throttle of its own.
    void makeManager()
    {
        // The old subscription goes before the old manager, so the old manager stops appending to
        // seen. The service, storage and secrets are fixture members and survive, so a session
        // stored earlier is found by the new manager.
        subscription.reset();
        manager.reset();
        VeldaneAccountManager::Dependencies dependencies;
        dependencies.secretStore = &secrets;
        // Shared, not copied, so the test's storage helpers and the manager read and write the
        // same items.
        dependencies.storage = storage;
        // Counts each driver made. The outcome is copied from appleOutcome when the driver is
        // created, so a test must set appleOutcome before it starts the sign-in.
        dependencies.appleDriverFactory = [this](const VeldaneConfig& config) {
            ++appleDriversMade;
            return std::make_unique<FakeAppleDriver>(config, appleOutcome);
        };
        // Records every URL, even when it then reports failure. With openerWorks false it returns
        // false, the "browser cannot open" path. Otherwise onOpened runs from a zero-delay timer,
        // so the browser's answer comes after the opener has returned and control is back in the
        // event loop. Parenting the timer to context drops any callback still pending when the
        // fixture is destroyed. onOpened is read when the timer fires, so a test can replace or
        // clear it after the page was opened.
        dependencies.urlOpener = [this](const QUrl& url) {
            opened.append(url);
            if (!openerWorks) {
                return false;
            }
            QTimer::singleShot(0, &context, [this, url] {
                if (onOpened) {
                    onOpened(url);
                }
            });
            return true;
        };
        // The fake service's base URL fills both URL positions, so all discovery, authorization
        // and API requests reach the fake. The slug "quillshot" and the redirect are what the
        // tests later find in the authorization query, the exchange body and the stored session.
        manager = std::make_unique<VeldaneAccountManager>(
            VeldaneConfig(service.baseUrl(), service.baseUrl(), QStringLiteral("quillshot"),
                          QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                          kRedirect, AuthScheme::systemBrowser, std::nullopt, {QStringLiteral("openid")},
                          &network, {}, QStringLiteral("install-1")),
            dependencies);
        // onStateChange calls the handler at once with the current state, so clearing seen
        // afterwards drops that registration call and each test sees only the transitions it
        // causes.
        subscription = manager->onStateChange([this](const State& state) { seen.append(state); });
        seen.clear();
    }

    static QUrl redirectFor(const QUrl& authorization, const QString& code = QStringLiteral("code-1"))
    {
        const QString state = QUrlQuery(authorization).queryItemValue(QStringLiteral("state"));
        QUrl url = kRedirect;
        url.setQuery(QStringLiteral("code=%1&state=%2").arg(code, state));
        return url;
    }

    // Writes a session straight into the store, bypassing the manager, with issue time set to now.
    // A past expiresAt makes restore attempt a refresh, and a nullopt refreshToken stores a
    // session that cannot be refreshed.
    void storeSession(const FakeIdentityService::Session& session, const QDateTime& expiresAt,
                      std::optional<QString> refreshToken)
    {
        storage->setJSON(StoredSession(session.vas, refreshToken, expiresAt,
                                       VeldaneAccount(VeldaneAccountID(session.accountId), session.email),
                                       QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                         VeldaneAccountManager::sessionKey());
    }

    // Reads the stored session back under the manager's key; nullopt when nothing is stored.
    std::optional<StoredSession> stored()
    {
        return storage->getJSON<StoredSession>(VeldaneAccountManager::sessionKey());
    }

    // Issues sessions and records every request by path. Tests queue answers per path with
    // enqueue, and paths with nothing queued get the fake's own answer.
    FakeIdentityService service;
    QNetworkAccessManager network;
    // The browser's late answers end with the test.
    QObject context;
    MemorySecretStore secrets;
    std::shared_ptr<TestStorage> storage = std::make_shared<TestStorage>();
    // Read through the driver factory, once per driver made.
    FakeAppleDriver::Outcome appleOutcome;
    int appleDriversMade = 0;
    QList<QUrl> opened;
    bool openerWorks = true;
    // The browser: called with each opened URL after the opener returns. Tests use it to resume,
    // cancel or load the page.
    std::function<void(const QUrl&)> onOpened;
    std::unique_ptr<VeldaneAccountManager> manager;
    // Optional so makeManager and teardown tests can release it before destroying the manager.
    std::optional<VeldaneAccountManager::StateSubscription> subscription;
    QList<State> seen;
};

TEST_F(VeldaneAccountManagerTest, BrowserSignInStoresTheSessionBeforeSignedIn)
{
    // resume returns true only for a return that matches the pending authorization.
    onOpened = [this](const QUrl& url) { EXPECT_TRUE(manager->resume(redirectFor(url))); };
    const VeldaneAccount account =
        TaskWait::run(manager->signInViaSystemBrowser(OAuthDriver::ProviderHint::google));

    // One authorization page per sign-in. It carries an S256 PKCE challenge, the provider hint, an
    // account-selection prompt and the app slug.
    ASSERT_EQ(opened.size(), 1);
    const QUrlQuery query(opened.first());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("prompt")), QStringLiteral("select_account"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("veldane_app_slug")), QStringLiteral("quillshot"));
    const auto exchange = service.requests(QStringLiteral("/api/app-sessions/exchange"));
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_EQ(exchange.first().json().value(QStringLiteral("code")).toString(), QStringLiteral("code-1"));
    // The exchange must carry the verifier behind the challenge sent in the opened URL.
    EXPECT_FALSE(exchange.first().json().value(QStringLiteral("code_verifier")).toString().isEmpty());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->account(), account);
    // The session is already stored by the time TaskWait returns, and signedIn is the only state
    // after signingIn.
    EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::signedIn(account)}));
    // The authorization ended with the exchange, so replaying the same return finds nothing
    // pending.
    EXPECT_FALSE(manager->resume(redirectFor(opened.first())));
}

TEST_F(VeldaneAccountManagerTest, TheServicesAuthorizationPageSignsInThroughItsRedirect)
{
    // The browser: loads the page and hands the address it redirects to back to the app.
    onOpened = [this](const QUrl& url) {
        // Manual redirect policy stops the network manager from following the 302 to the custom
        // scheme, so the handler can read the Location header and hand it to resume as the app's
        // callback.
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network.get(request);
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply] {
            // deleteLater, not delete, because the reply is still inside its own finished signal.
            reply->deleteLater();
            EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
            EXPECT_TRUE(manager->resume(reply->header(QNetworkRequest::LocationHeader).toUrl()));
        });
    };
    const VeldaneAccount account =
        TaskWait::run(manager->signInViaSystemBrowser(OAuthDriver::ProviderHint::email));

    EXPECT_EQ(service.requestCount(QStringLiteral("/oauth/authorize")), 1);
    // The service issued the code for the request's challenge and took the verifier.
    const auto exchange = service.requests(QStringLiteral("/api/app-sessions/exchange"));
    ASSERT_EQ(exchange.size(), 1);
    // The code comes from the fake's authorize page, not from redirectFor, and the exchange
    // repeats the registered redirect.
    EXPECT_TRUE(
        exchange.first().json().value(QStringLiteral("code")).toString().startsWith(QStringLiteral("code_")));
    EXPECT_EQ(exchange.first().json().value(QStringLiteral("redirect_uri")).toString(),
              QStringLiteral("quillshot://auth/callback"));
    EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::signedIn(account)}));
    EXPECT_EQ(stored()->account(), account);
}

TEST_F(VeldaneAccountManagerTest, BrowserFailuresEndAsFailedAndKeepTheEarlierSession)
{
    // One session, stored again before each case, so every case can check that a failed sign-in
    // left it untouched.
    const auto earlier = service.addSession();
    struct Case {
        const char* name;
        std::function<void(const QUrl&)> action;
        bool opener;
        VeldaneError expected;
    };
    // Each case ends the pending sign-in a different way: the user cancels while the page is open;
    // the service returns an error with the right state; or the opener reports the browser cannot
    // open, in which case no action runs.
    const QList<Case> cases{
        {"cancel", [this](const QUrl&) { EXPECT_TRUE(manager->cancelSignIn()); }, true,
         VeldaneError::authorizationCancelled()},
        {"error parameter",
         [this](const QUrl& url) {
             // The return copies the real state so that resume accepts it, and is then reported as
             // a refusal naming the error code.
             QUrl back = kRedirect;
             back.setQuery(QStringLiteral("error=access_denied&state=") +
                           QUrlQuery(url).queryItemValue(QStringLiteral("state")));
             EXPECT_TRUE(manager->resume(back));
         },
         true,
         VeldaneError::authorizationFailed(
             QStringLiteral("The sign-in service refused the authorization (access_denied)."))},
        {"browser cannot open",
         {},
         false,
         VeldaneError::authorizationFailed(QStringLiteral("Unable to open the browser."))},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Re-stored each time, since the checks at the end of the case read it.
        storeSession(earlier, QDateTime::currentDateTimeUtc().addDays(1), earlier.refreshToken);
        seen.clear();
        onOpened = testCase.action;
        openerWorks = testCase.opener;
        // No provider hint is given.
        const auto error = errorOf(manager->signInViaSystemBrowser(std::nullopt));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, testCase.expected);
        // The callback address must not appear in a description a user may be shown.
        EXPECT_FALSE(error->description().contains(QStringLiteral("quillshot://")));
        EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::failed(testCase.expected)}));
        EXPECT_EQ(stored()->vas(), earlier.vas);
        // After any of these failures nothing is pending, so a later cancel finds nothing to end.
        EXPECT_FALSE(manager->oauthDriver().isPending());
        EXPECT_FALSE(manager->cancelSignIn());
    }
    // No case got as far as exchanging a code.
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-sessions/exchange")), 0);
}

TEST_F(VeldaneAccountManagerTest, ASecondBrowserSignInReplacesTheFirst)
{
    // Started but not awaited; waiting until its page is opened ensures the first authorization is
    // pending before the second begins.
    auto first = manager->signInViaSystemBrowser(OAuthDriver::ProviderHint::email);
    ASSERT_TRUE(QTest::qWaitFor([this] { return opened.size() == 1; }, 10000));

    // Only the second page resumes. The first page's late callback compares its URL with
    // opened.value(1), which is still an empty QUrl while one page is open, so it is ignored.
    onOpened = [this](const QUrl& url) {
        if (url == opened.value(1)) {
            EXPECT_TRUE(manager->resume(redirectFor(url, QStringLiteral("code-2"))));
        }
    };
    const VeldaneAccount account =
        TaskWait::run(manager->signInViaSystemBrowser(OAuthDriver::ProviderHint::google));
    // Awaited after the second finished; the cancellation it ended with is still delivered.
    const auto firstError = errorOf(std::move(first));

    ASSERT_TRUE(firstError);
    EXPECT_EQ(*firstError, VeldaneError::authorizationCancelled());
    // The second start reports signingIn before the first reports its cancellation, and only the
    // second reaches signedIn.
    EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::signingIn(true),
                                  State::failed(VeldaneError::authorizationCancelled()),
                                  State::signedIn(account)}));
    ASSERT_EQ(opened.size(), 2);
    // Each sign-in gets its own state, which is why the first page's return cannot finish the
    // second.
    EXPECT_NE(QUrlQuery(opened[0]).queryItemValue(QStringLiteral("state")),
              QUrlQuery(opened[1]).queryItemValue(QStringLiteral("state")));
    const auto exchange = service.requests(QStringLiteral("/api/app-sessions/exchange"));
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_EQ(exchange.first().json().value(QStringLiteral("code")).toString(), QStringLiteral("code-2"));
    EXPECT_EQ(stored()->account(), account);
    // The first page's return, should the user still finish it, finds nothing to resume.
    EXPECT_FALSE(manager->resume(redirectFor(opened[0])));
    EXPECT_EQ(manager->state(), State::signedIn(account));
}

TEST_F(VeldaneAccountManagerTest, QuittingWhileTheBrowserIsOpenEndsTheSignInQuietly)
{
    auto signIn = manager->signInViaSystemBrowser(std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([this] { return opened.size() == 1; }, 10000));
    seen.clear();

    // Destroying the manager while the browser page is open cancels the pending sign-in without
    // delivering a state to subscribers.
    manager.reset();

    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(errorOf(std::move(signIn)), VeldaneError::authorizationCancelled());
}

TEST_F(VeldaneAccountManagerTest, AppleSignInOutcomes)
{
    using Authorization = SignInWithAppleDriver::AppleAuthorization;
    // What the sheet shares: the code, an ID token, the user, a name, no second name part and an
    // email. Only the code is checked on the wire.
    const Authorization shared{QStringLiteral("apple-code"),
                               QStringLiteral("id-token"),
                               QStringLiteral("apple-user"),
                               QStringLiteral("Ada"),
                               std::nullopt,
                               QStringLiteral("ada@example.com")};
    // gives and fails build driver outcomes that return the given authorization or throw the given
    // error when the sheet is shown.
    const auto gives = [](Authorization authorization) { return [authorization] { return authorization; }; };
    const auto fails = [](VeldaneError error) { return [error]() -> Authorization { throw error; }; };
    // A complete successful answer from the authcode exchange, reporting a new user. with()
    // derives variants: an undefined value removes the key, any other value replaces it, for
    // example with("ok", false) keeps everything else.
    const QJsonObject full{{QStringLiteral("ok"), true},
                           {QStringLiteral("veldane_account_id"), QStringLiteral("va_apple")},
                           {QStringLiteral("email"), QStringLiteral("apple@example.com")},
                           {QStringLiteral("vas"), QStringLiteral("vas_apple")},
                           {QStringLiteral("refresh_token"), QStringLiteral("rt_apple")},
                           {QStringLiteral("expires_at"), QStringLiteral("2031-01-01T00:00:00Z")},
                           {QStringLiteral("is_new_user"), true}};
    const auto with = [full](const QString& key, const QJsonValue& value) {
        QJsonObject body = full;
        if (value.isUndefined()) {
            body.remove(key);
        } else {
            body.insert(key, value);
        }
        return Answer::json(200, body);
    };
    // Any answer missing the session, account ID, email or expiry ends in this single error,
    // whatever field is missing.
    const VeldaneError unavailable =
        VeldaneError::authorizationFailed(QStringLiteral("apple_authcode_unavailable"));

    struct Case {
        const char* name;
        FakeAppleDriver::Outcome driver;
        std::optional<Answer> answer;         // none: the service's own answer
        std::optional<VeldaneError> expected; // none: signed in
        std::optional<bool> newUser;
        bool refreshTokenKept = true;
        bool refuseWrites = false;
    };
    // When the answer is nullopt, the fake's own exchange answer is used; it signs in and reports
    // a returning user. A missing is_new_user leaves the flag as nullopt, and a missing refresh
    // token still signs in, storing no token. Driver errors other than VeldaneError become
    // authorizationFailed with their message. A delayed answer outlasts the 300 ms timeout and
    // reads as networkUnavailable.
    const QList<Case> cases{
        {"new user", gives(shared), Answer::json(200, full), std::nullopt, true},
        {"returning user", gives(shared), std::nullopt, std::nullopt, false},
        {"nothing shared but the code",
         gives(Authorization{QStringLiteral("apple-code"), std::nullopt, QStringLiteral("apple-user"),
                             std::nullopt, std::nullopt, std::nullopt}),
         std::nullopt, std::nullopt, false},
        {"no new-user answer", gives(shared), with(QStringLiteral("is_new_user"), QJsonValue::Undefined),
         std::nullopt, std::nullopt},
        {"no refresh token", gives(shared), with(QStringLiteral("refresh_token"), QJsonValue::Undefined),
         std::nullopt, true, false},
        {"ok false is not looked at", gives(shared), with(QStringLiteral("ok"), false), std::nullopt, true},
        // After the successes, so the failures show the new-user flag going back to none.
        {"user closes the sheet", fails(VeldaneError::authorizationCancelled()), std::nullopt,
         VeldaneError::authorizationCancelled(), std::nullopt},
        {"sheet error", fails(VeldaneError::authorizationFailed(QStringLiteral("The sheet failed."))),
         std::nullopt, VeldaneError::authorizationFailed(QStringLiteral("The sheet failed.")), std::nullopt},
        {"not an Apple ID credential",
         fails(VeldaneError::authorizationFailed(QStringLiteral("siwa_missing_credential"))), std::nullopt,
         VeldaneError::authorizationFailed(QStringLiteral("siwa_missing_credential")), std::nullopt},
        {"no authorization code",
         fails(VeldaneError::authorizationFailed(QStringLiteral("siwa_missing_authcode"))), std::nullopt,
         VeldaneError::authorizationFailed(QStringLiteral("siwa_missing_authcode")), std::nullopt},
        {"driver throws something else",
         []() -> Authorization { throw std::runtime_error("sheet went away"); }, std::nullopt,
         VeldaneError::authorizationFailed(QStringLiteral("sheet went away")), std::nullopt},
        {"no vas", gives(shared), with(QStringLiteral("vas"), QJsonValue::Undefined), unavailable,
         std::nullopt},
        {"no account id", gives(shared), with(QStringLiteral("veldane_account_id"), QJsonValue::Undefined),
         unavailable, std::nullopt},
        {"no email", gives(shared), with(QStringLiteral("email"), QJsonValue::Undefined), unavailable,
         std::nullopt},
        {"no expiry", gives(shared), with(QStringLiteral("expires_at"), QJsonValue::Undefined), unavailable,
         std::nullopt},
        {"refused 401", gives(shared), Answer::json(401, {}), VeldaneError::sessionExpired(), std::nullopt},
        {"refused 500", gives(shared),
         Answer::json(500, {{QStringLiteral("error"), QStringLiteral("apple_down")}}),
         VeldaneError::serverError(500, QStringLiteral("apple_down")), std::nullopt},
        {"client killed", gives(shared), Answer::json(426, {}), VeldaneError::clientKilled(), std::nullopt},
        {"newer client demanded", gives(shared),
         Answer::json(200, full).withHeader("Veldane-Deprecation", "client; min-version=99"),
         VeldaneError::requiresUpgrade(QStringLiteral("99")), std::nullopt},
        {"service unreachable", gives(shared), Answer::json(200, full).withDelay(10s),
         VeldaneError::networkUnavailable(), std::nullopt},
        {"keyring refuses", gives(shared), Answer::json(200, full), VeldaneError::keychainFailure(-25308),
         std::nullopt, true, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case on a manager of its own, so the failures before it do not trip its throttle.
        makeManager();
        // Short enough that the 10 s delayed answer turns into a timeout within the case.
        manager->authClient().setRequestTimeout(300ms);
        // Offline after a refresh that could not be made, with that session stored.
        const auto earlier = service.addSession();
        // Expired ten seconds ago, so restore tries a refresh. The 503 leaves the manager signed
        // in offline with this session, the starting point for every case.
        storeSession(earlier, QDateTime::currentDateTimeUtc().addSecs(-10), earlier.refreshToken);
        service.clearAnswers();
        service.enqueue(QStringLiteral("/api/app-sessions/refresh"), Answer::json(503, {}));
        TaskWait::run(manager->restore());
        ASSERT_TRUE(manager->isOffline());
        if (testCase.answer) {
            service.enqueue(QStringLiteral("/api/integrations/apple/authcode"), *testCase.answer);
        }
        // Clearing the log here means the authcode request count covers only the Apple sign-in.
        service.clearLog();
        seen.clear();
        appleOutcome = testCase.driver;
        // Refused writes cover only the sign-in itself. The flag is cleared before the checks, and
        // before the next case writes its setup session.
        storage->refuseWrites = testCase.refuseWrites;
        const int driversBefore = appleDriversMade;

        std::optional<VeldaneAccount> account;
        std::optional<VeldaneError> error;
        try {
            account = TaskWait::run(manager->signInWithApple(nullptr));
        } catch (const VeldaneError& thrown) {
            error = thrown;
        }
        storage->refuseWrites = false;

        // Exactly one driver per attempt, failures included.
        EXPECT_EQ(appleDriversMade, driversBefore + 1);
        EXPECT_EQ(error, testCase.expected);
        EXPECT_EQ(manager->lastAppleSignInIsNewUser(), testCase.newUser);
        if (testCase.expected) {
            // A failed Apple sign-in leaves the earlier session stored and the manager still
            // offline.
            EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::failed(*testCase.expected)}));
            EXPECT_EQ(stored()->vas(), earlier.vas);
            EXPECT_TRUE(manager->isOffline());
            continue;
        }
        ASSERT_TRUE(account);
        EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::signedIn(*account)}));
        // The account built from the exchange answer has no provider list.
        EXPECT_FALSE(account->providers());
        ASSERT_TRUE(stored());
        EXPECT_EQ(stored()->account(), *account);
        EXPECT_EQ(stored()->appSlug(), QStringLiteral("quillshot"));
        // False only for the answer without a refresh token.
        EXPECT_EQ(stored()->refreshToken().has_value(), testCase.refreshTokenKept);
        // The answer's expiry lies far in the future, so the stored session is live and the
        // manager is no longer offline.
        EXPECT_FALSE(stored()->isExpired());
        EXPECT_FALSE(manager->isOffline());
        const auto exchange = service.requests(QStringLiteral("/api/integrations/apple/authcode"));
        ASSERT_EQ(exchange.size(), 1);
        EXPECT_EQ(exchange.first().json().value(QStringLiteral("authorization_code")).toString(),
                  QStringLiteral("apple-code"));
    }
}

TEST_F(VeldaneAccountManagerTest, TheDesktopHasNoAppleSheet)
{
    // A driver built directly from the manager's config, outside the manager.
    SignInWithAppleDriver driver(manager->config());
    EXPECT_FALSE(driver.isAvailable());
    EXPECT_EQ(errorOf(driver.authorize(nullptr)),
              VeldaneError::authorizationFailed(QStringLiteral("siwa_unavailable")));
}

TEST_F(VeldaneAccountManagerTest, WatchdogCancelsAForgottenAuthorization)
{
    // Nothing resumes or cancels this sign-in, so only the watchdog, shortened here, can end it,
    // and it ends it as a cancellation.
    manager->oauthDriver().setWatchdogInterval(50ms);
    const auto error = errorOf(manager->signInViaSystemBrowser(std::nullopt));
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, VeldaneError::authorizationCancelled());
}

TEST_F(VeldaneAccountManagerTest, RestoreTable)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* name;
        std::optional<QDateTime> expiresAt; // none: nothing stored
        bool withRefreshToken;
        std::optional<Answer> refreshAnswer;
        bool kept;
        bool signedIn;
        bool offline;
    };
    // An expired session without a refresh token is dropped without a request. Refusals
    // (invalid_grant, 401) drop the stored session. A 500 keeps it and signs in offline.
    // "refreshed" uses the fake's own refresh answer.
    const QList<Case> cases{
        {"nothing stored", std::nullopt, false, std::nullopt, false, false, false},
        {"live", now.addDays(1), true, std::nullopt, true, true, false},
        {"expired without refresh token", now.addSecs(-10), false, std::nullopt, false, false, false},
        {"refreshed", now.addSecs(-10), true, std::nullopt, true, true, false},
        {"invalid_grant", now.addSecs(-10), true,
         Answer::json(400, {{QStringLiteral("error"), QStringLiteral("invalid_grant")}}), false, false,
         false},
        {"401", now.addSecs(-10), true, Answer::json(401, {}), false, false, false},
        {"server error", now.addSecs(-10), true,
         Answer::json(500, {{QStringLiteral("error"), QStringLiteral("boom")}}), true, true, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Clears the store, then signs out to bring the manager back to signedOut. Clearing seen
        // afterwards drops the signedOut that sign-out delivers.
        storage->deleteData(VeldaneAccountManager::sessionKey());
        TaskWait::run(manager->signOut());
        seen.clear();
        service.clearAnswers();
        const auto session = service.addSession();
        if (testCase.expiresAt) {
            storeSession(session, *testCase.expiresAt,
                         testCase.withRefreshToken ? std::optional<QString>(session.refreshToken)
                                                   : std::nullopt);
        }
        if (testCase.refreshAnswer) {
            service.enqueue(QStringLiteral("/api/app-sessions/refresh"), *testCase.refreshAnswer);
        }
        const auto account = TaskWait::run(manager->restore(true));
        EXPECT_EQ(account.has_value(), testCase.signedIn);
        EXPECT_EQ(stored().has_value(), testCase.kept);
        EXPECT_EQ(manager->isOffline(), testCase.offline);
        if (testCase.signedIn) {
            // A successful restore announces signedIn once. A restore that ends signed out
            // delivers no state at all.
            EXPECT_EQ(seen, (QList<State>{State::signedIn(*account)}));
        } else {
            EXPECT_TRUE(seen.isEmpty());
            EXPECT_EQ(manager->state(), State::signedOut());
        }
    }
}

TEST_F(VeldaneAccountManagerTest, SignOutWithTheServiceDownStillSignsOut)
{
    const auto session = service.addSession();
    storeSession(session, QDateTime::currentDateTimeUtc().addDays(1), session.refreshToken);
    // The service refuses the revoke.
    service.setAnswer(QStringLiteral("/api/sessions/revoke"), Answer::json(503, {}));
    TaskWait::run(manager->signOut());
    // The stored session is deleted and signedOut delivered even though the revoke failed.
    EXPECT_FALSE(stored());
    EXPECT_EQ(seen, (QList<State>{State::signedOut()}));
    TaskWait::run(manager->signOut());
    // A second sign-out, with nothing stored, delivers signedOut again but sends no second revoke.
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/sessions/revoke")), 1);
}

TEST_F(VeldaneAccountManagerTest, HandlersJoiningOrLeavingDuringADelivery)
{
    QList<State> joinerSeen;
    QList<State> leaverSeen;
    std::optional<VeldaneAccountManager::StateSubscription> joiner;
    // Registered before changer; its registration call is cleared below.
    auto leaver =
        std::make_optional(manager->onStateChange([&](const State& state) { leaverSeen.append(state); }));
    bool delivering = false;
    // On the sign-out delivery, changer subscribes joiner and drops leaver. The joiner check keeps
    // the restore delivery from registering a second one; resetting an empty optional does
    // nothing.
    auto changer = manager->onStateChange([&](const State&) {
        if (!delivering) {
            return; // its own registration call
        }
        if (!joiner) {
            joiner = manager->onStateChange([&](const State& state) { joinerSeen.append(state); });
        }
        leaver.reset();
    });
    // From here on, changer's calls come from deliveries, not from its own registration.
    delivering = true;
    leaverSeen.clear();

    TaskWait::run(manager->signOut());
    // Only its registration call, made with the state being delivered.
    EXPECT_EQ(joinerSeen, (QList<State>{State::signedOut()}));
    // Still in the snapshot of that delivery, depending on the order of the handlers.
    EXPECT_LE(leaverSeen.size(), 1);

    const auto session = service.addSession();
    storeSession(session, QDateTime::currentDateTimeUtc().addDays(1), session.refreshToken);
    const auto account = TaskWait::run(manager->restore());
    ASSERT_TRUE(account);
    // From the next transition on, joiner receives states like any other handler, and leaver,
    // being dropped, receives no more.
    EXPECT_EQ(joinerSeen, (QList<State>{State::signedOut(), State::signedIn(*account)}));
    EXPECT_TRUE(leaverSeen.isEmpty() || leaverSeen == QList<State>{State::signedOut()});
    EXPECT_EQ(seen, (QList<State>{State::signedOut(), State::signedIn(*account)}));
}

TEST_F(VeldaneAccountManagerTest, SubscriptionsStopDeliveryAndOutliveTheManager)
{
    QList<State> dropped;
    QList<State> released;
    QList<State> survivor;
    auto droppedSubscription =
        std::make_optional(manager->onStateChange([&](const State& state) { dropped.append(state); }));
    auto releasedSubscription = manager->onStateChange([&](const State& state) { released.append(state); });
    // Each is told the current state before onStateChange returns.
    EXPECT_EQ(dropped, (QList<State>{State::signedOut()}));
    EXPECT_EQ(released, (QList<State>{State::signedOut()}));

    // Destroying one subscription and releasing the other, twice, both stop delivery; a second
    // release does nothing.
    droppedSubscription.reset();
    releasedSubscription.release();
    releasedSubscription.release();
    TaskWait::run(manager->signOut());
    EXPECT_EQ(dropped.size(), 1);
    EXPECT_EQ(released.size(), 1);
    EXPECT_EQ(seen, (QList<State>{State::signedOut()}));

    auto outliving = manager->onStateChange([&](const State& state) { survivor.append(state); });
    // The fixture's subscription is also released before the manager goes.
    subscription.reset();
    manager.reset();
    // No call at destruction; releasing afterwards does nothing (and neither will the destructor).
    EXPECT_EQ(survivor, (QList<State>{State::signedOut()}));
    outliving.release();
    outliving.release();
}

TEST_F(VeldaneAccountManagerTest, EveryTransitionCallsEveryHandlerEvenWithAnEqualState)
{
    const auto session = service.addSession();
    std::vector<QList<State>> calls(3);
    // Each handler is cleared after its own registration call, so all three start empty.
    std::vector<VeldaneAccountManager::StateSubscription> subscriptions;
    for (QList<State>& handlerCalls : calls) {
        subscriptions.push_back(
            manager->onStateChange([&handlerCalls](const State& state) { handlerCalls.append(state); }));
        handlerCalls.clear();
    }
    // The Qt signal, unlike the handlers, fires only when the state actually changes.
    QSignalSpy stateChanges(manager.get(), &VeldaneAccountManager::stateChanged);

    // Two sign-outs while already signed out reach every handler twice but emit no signal.
    TaskWait::run(manager->signOut());
    TaskWait::run(manager->signOut());
    EXPECT_EQ(stateChanges.count(), 0);

    storeSession(session, QDateTime::currentDateTimeUtc().addDays(1), session.refreshToken);
    // Two restores of the same session return the same account. The handlers are called twice with
    // equal signedIn states, but the signal fires once, for the change from signedOut.
    const auto account = TaskWait::run(manager->restore(false));
    ASSERT_TRUE(account);
    EXPECT_EQ(TaskWait::run(manager->restore(true)), account);
    EXPECT_EQ(stateChanges.count(), 1);

    const QList<State> expected{State::signedOut(), State::signedOut(), State::signedIn(*account),
                                State::signedIn(*account)};
    for (const QList<State>& handlerCalls : calls) {
        EXPECT_EQ(handlerCalls, expected);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(VeldaneAccountManagerTest, DeprecationNoticesOfAnyResponse)
{
    const auto session = service.addSession();
    storeSession(session, QDateTime::currentDateTimeUtc().addDays(1), session.refreshToken);
    // The smallest successful app-data token answer, reused for every case with a different
    // deprecation header.
    const QJsonObject tokenBody{{QStringLiteral("ok"), true},
                                {QStringLiteral("app_data_token"), QStringLiteral("adt_1")},
                                {QStringLiteral("expires_at"), QStringLiteral("2031-01-01T00:00:00Z")}};
    const LibVersionPolicy policy(QStringLiteral("0.1"), QStringLiteral("1.5"), std::nullopt,
                                  QStringLiteral("upgrade soon"), std::nullopt);
    struct Case {
        const char* name;
        QByteArray header;
        VeldaneDeprecationNotice last;
        std::optional<LibVersionPolicy> policy; // what it is afterwards
    };
    // The header holds comma-separated notices; the last one becomes lastDeprecationNotice. Only a
    // client notice sets the version policy, which keeps its value after an endpoint-only notice
    // and is replaced by the next client notice, even one with only a minimum version.
    const QList<Case> cases{
        {"endpoint notice before any policy", "endpoint; reason=retiring",
         VeldaneDeprecationNotice::endpoint(std::nullopt, std::nullopt, QStringLiteral("retiring")),
         std::nullopt},
        {"endpoint then client notice",
         "endpoint; reason=retiring, client; min-version=0.1; current=1.5; reason=upgrade soon",
         VeldaneDeprecationNotice::client(QStringLiteral("0.1"), QStringLiteral("1.5"),
                                          QStringLiteral("upgrade soon")),
         policy},
        {"only an endpoint notice keeps the policy", "endpoint; replacement=https://id.example/v2",
         VeldaneDeprecationNotice::endpoint(QUrl(QStringLiteral("https://id.example/v2"))), policy},
        // "current" and "reason" are optional parts of a client notice.
        {"a client notice with only its minimum", "client; min-version=0.2",
         VeldaneDeprecationNotice::client(QStringLiteral("0.2")), LibVersionPolicy(QStringLiteral("0.2"))},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case adds its notice to an ordinary token request; notices are read from any
        // response.
        service.enqueue(QStringLiteral("/api/app-data-token"),
                        Answer::json(200, tokenBody).withHeader("Veldane-Deprecation", testCase.header));
        EXPECT_EQ(TaskWait::run(manager->getAppDataToken()), QStringLiteral("adt_1"));
        // Set on the main queue after the response.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return manager->lastDeprecationNotice() == testCase.last; }, 10000));
        // Lets the policy update, queued after the notice, run before the check.
        QCoreApplication::processEvents();
        EXPECT_EQ(manager->libVersionPolicy(), testCase.policy);
    }
    // Notices never change the sign-in state.
    EXPECT_TRUE(seen.isEmpty());

    // A notice that arrives once the manager is gone is dropped.
    const std::shared_ptr<AuthClient> client = manager->authClient().shared_from_this();
    service.enqueue(QStringLiteral("/api/app-data-token"),
                    Answer::json(200, tokenBody).withHeader("Veldane-Deprecation", "endpoint; reason=late"));
    auto late = client->getAppDataToken(session.vas);
    subscription.reset();
    // The manager is destroyed while the request, and its notice, are still in flight.
    manager.reset();
    EXPECT_EQ(TaskWait::run(std::move(late)), QStringLiteral("adt_1"));
    // Runs whatever was queued for the late notice, which must touch nothing of the destroyed
    // manager.
    QCoreApplication::processEvents();
}

TEST_F(VeldaneAccountManagerTest, RefreshHookRewritesOnlyTheSessionWhoseTokenWasConsumed)
{
    struct Case {
        const char* name;
        bool stored;
        std::optional<QString> storedRefreshToken; // "consumed": the token the refresh sends
        bool answerWithRefreshToken;
        bool refuseWrites;
        bool rewritten;
        bool storedAfter;
    };
    const QString consumed = QStringLiteral("consumed");
    // The refusal last: the manager then holds the rotated session in memory.
    const QList<Case> cases{
        {"the refreshed session", true, consumed, true, false, true, true},
        {"answer without refresh token", true, consumed, false, false, true, true},
        {"another sign-in's session", true, QStringLiteral("rt_other"), true, false, false, true},
        {"stored without refresh token", true, std::nullopt, true, false, false, true},
        {"nothing stored", false, std::nullopt, true, false, false, false},
        // The spent token goes: it must never be sent again.
        {"keyring refuses the write", true, consumed, true, true, false, false},
    };
    // The log is owned by SystemLog once installed; this raw pointer is kept only to read its
    // records, and the previous log is put back at the end.
    auto* log = new RecordingSystemLog;
    auto previousLog = SystemLog::setStandard(std::unique_ptr<SystemLog>(log));
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Counts only the lines this case adds.
        const qsizetype linesBefore = log->records().size();
        storage->deleteData(VeldaneAccountManager::sessionKey());
        // A start of its own: the manager knows the session it finds stored.
        makeManager();
        const auto old = service.addSession();
        const auto rotated = service.addSession();
        if (testCase.stored) {
            // Maps the "consumed" marker to the old session's real refresh token, the one sent
            // below.
            const auto refreshToken = testCase.storedRefreshToken == consumed
                                          ? std::optional<QString>(old.refreshToken)
                                          : testCase.storedRefreshToken;
            storeSession(old, QDateTime::currentDateTimeUtc().addSecs(-10), refreshToken);
        }
        // The refresh answers with the second session, so a rewritten store holds rotated's
        // values.
        QJsonObject body = FakeIdentityService::vasResponse(rotated);
        if (!testCase.answerWithRefreshToken) {
            body.remove(QStringLiteral("refresh_token"));
        }
        service.enqueue(QStringLiteral("/api/app-sessions/refresh"), Answer::json(200, body));
        storage->refuseWrites = testCase.refuseWrites;
        // Calls the client directly, so only the post-refresh hook can change the store.
        TaskWait::run(manager->authClient().refreshSerialized(old.refreshToken));
        storage->refuseWrites = false;

        const auto after = stored();
        EXPECT_EQ(after.has_value(), testCase.storedAfter);
        if (after) {
            EXPECT_EQ(after->vas(), testCase.rewritten ? rotated.vas : old.vas);
        }
        if (testCase.rewritten) {
            EXPECT_EQ(after->refreshToken(), testCase.answerWithRefreshToken
                                                 ? std::optional<QString>(rotated.refreshToken)
                                                 : std::nullopt);
            EXPECT_EQ(after->account(), VeldaneAccount(VeldaneAccountID(rotated.accountId), rotated.email));
        }
        const auto lines = log->records().mid(linesBefore);
        EXPECT_EQ(lines.size(), testCase.refuseWrites ? 1 : 0);
        for (const auto& line : lines) {
            EXPECT_EQ(line.priority, SystemLog::Priority::error);
            EXPECT_EQ(line.category, QStringLiteral("dev.veldane.account.session"));
            // The log text is the fixed prefix followed by the storage error's description.
            EXPECT_EQ(line.text, QStringLiteral("session persist after refresh failed: ") +
                                     VeldaneError::keychainFailure(-25308).description());
        }
    }
    SystemLog::setStandard(std::move(previousLog));
    // The hook writes the keychain only; announcing the account is the restore's business.
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(VeldaneAccountManagerTest, ARefusedRotationKeepsTheNewSessionAndNeverTheSpentToken)
{
    auto* log = new RecordingSystemLog;
    auto previousLog = SystemLog::setStandard(std::unique_ptr<SystemLog>(log));
    const auto old = service.addSession();
    storeSession(old, QDateTime::currentDateTimeUtc().addSecs(-10), old.refreshToken);
    // Every write is refused for the whole restore.
    storage->refuseWrites = true;

    // restore refreshes the expired session. The write of the rotated session is refused, so the
    // spent session is deleted from the store, and the rotated one is used from memory.
    const auto account = TaskWait::run(manager->restore());
    // Signed in with the rotated session, kept in memory; the stored one, whose token is spent,
    // is gone.
    ASSERT_TRUE(account);
    EXPECT_EQ(seen, (QList<State>{State::signedIn(*account)}));
    EXPECT_FALSE(manager->isOffline());
    EXPECT_FALSE(stored());
    // One refresh only, even though the restore writes the session more than once.
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-sessions/refresh")), 1);
    // Requests go with the rotated session.
    EXPECT_TRUE(TaskWait::run(manager->getAppDataToken()).startsWith(QStringLiteral("adt_")));
    const auto tokenRequests = service.requests(QStringLiteral("/api/app-data-token"));
    ASSERT_EQ(tokenRequests.size(), 1);
    ASSERT_TRUE(tokenRequests.first().bearer());
    // The token request is sent with the rotated session, not the stored one, and the service
    // still accepts it.
    EXPECT_NE(*tokenRequests.first().bearer(), old.vas);
    EXPECT_TRUE(service.isLive(*tokenRequests.first().bearer()));
    // Once in the system log, though the restore wrote the session a second time.
    EXPECT_EQ(log->records().size(), 1);

    // The next start has nothing stored to replay; signing out forgets the session in memory too.
    TaskWait::run(manager->signOut());
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/sessions/revoke")), 1);
    storage->refuseWrites = false;
    makeManager();
    EXPECT_FALSE(TaskWait::run(manager->restore()));
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-sessions/refresh")), 1);
    SystemLog::setStandard(std::move(previousLog));
}

TEST_F(VeldaneAccountManagerTest, AppDataToken)
{
    struct Case {
        const char* name;
        bool signedIn;
        std::optional<Answer> answer;
        std::optional<VeldaneError> expected; // none: the service's token
        int requests;
    };
    // Not signed in ends before any request. Server errors, timeouts and answers without a token
    // each surface as their own error after one request.
    const QList<Case> cases{
        {"signed in", true, std::nullopt, std::nullopt, 1},
        {"not signed in", false, std::nullopt, VeldaneError::notSignedIn(), 0},
        {"server error", true, Answer::json(500, {{QStringLiteral("error"), QStringLiteral("boom")}}),
         VeldaneError::serverError(500, QStringLiteral("boom")), 1},
        {"unreachable", true, Answer::json(200, {}).withDelay(10s), VeldaneError::networkUnavailable(), 1},
        {"answer without a token", true, Answer::json(200, {{QStringLiteral("ok"), true}}),
         VeldaneError::malformedResponse(QStringLiteral("AppDataTokenResponse")), 1},
    };
    // Set once, on the manager used by every case, so the 10 s delay ends as networkUnavailable.
    manager->authClient().setRequestTimeout(300ms);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        storage->deleteData(VeldaneAccountManager::sessionKey());
        service.clearAnswers();
        service.clearLog();
        const auto session = service.addSession();
        if (testCase.signedIn) {
            // The fake's own expiry keeps the stored session live, so no refresh is needed before
            // the token request.
            storeSession(session, session.expiresAt, session.refreshToken);
        }
        if (testCase.answer) {
            service.enqueue(QStringLiteral("/api/app-data-token"), *testCase.answer);
        }
        const auto before = stored();
        std::optional<QString> token;
        std::optional<VeldaneError> error;
        try {
            token = TaskWait::run(manager->getAppDataToken());
        } catch (const VeldaneError& thrown) {
            error = thrown;
        }
        EXPECT_EQ(error, testCase.expected);
        if (!testCase.expected) {
            ASSERT_TRUE(token);
            EXPECT_TRUE(token->startsWith(QStringLiteral("adt_")));
        }
        EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-data-token")), testCase.requests);
        // Asking for a token never changes or removes the stored session, whether it succeeded or
        // failed.
        EXPECT_EQ(stored().has_value(), before.has_value());
        if (before) {
            EXPECT_EQ(stored()->vas(), before->vas());
        }
    }
    // Tokens are fetched with the stored session without restoring it, so no state is announced
    // and the manager stays signedOut.
    EXPECT_TRUE(seen.isEmpty());
    EXPECT_EQ(manager->state(), State::signedOut());
}

TEST_F(VeldaneAccountManagerTest, AStrayReturnCannotEndTheSignIn)
{
    onOpened = [this](const QUrl& url) {
        // Returns with no state, a forged state with an error, and a forged state with a code are
        // all rejected without ending the sign-in; the real return then still succeeds.
        for (const QString& stray :
             {QStringLiteral("error=access_denied"), QStringLiteral("error=access_denied&state=forged"),
              QStringLiteral("code=planted&state=forged")}) {
            QUrl back = kRedirect;
            back.setQuery(stray);
            EXPECT_FALSE(manager->resume(back)) << stray.toStdString();
        }
        EXPECT_TRUE(manager->resume(redirectFor(url)));
    };
    const VeldaneAccount account = TaskWait::run(manager->signInViaSystemBrowser(std::nullopt));
    EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::signedIn(account)}));
    const auto exchange = service.requests(QStringLiteral("/api/app-sessions/exchange"));
    ASSERT_EQ(exchange.size(), 1);
    // Only the code of the real return was exchanged.
    EXPECT_EQ(exchange.first().json().value(QStringLiteral("code")).toString(), QStringLiteral("code-1"));
}

// What a wait ended in, as text, so one table holds the four kinds of operation.
QCoro::Task<QString> outcomeOf(QCoro::Task<std::optional<VeldaneAccount>> task)
{
    // An account becomes "account", no account becomes "none". A thrown error is not caught here.
    const std::optional<VeldaneAccount> account = co_await std::move(task);
    co_return account ? QStringLiteral("account") : QStringLiteral("none");
}

// A finished task becomes "done"; a thrown error is not caught here either.
QCoro::Task<QString> outcomeOf(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return QStringLiteral("done");
}

// For other result types, a VeldaneError becomes its description and a value becomes "value". The
// non-template overloads above are chosen for exact matches, so only tasks of other types end
// here.
template <typename T> QCoro::Task<QString> outcomeOf(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const VeldaneError& error) {
        co_return error.description();
    }
    co_return QStringLiteral("value");
}

TEST_F(VeldaneAccountManagerTest, DestroyingTheManagerEndsEveryWaitItStarted)
{
    // Each operation waits on the service, which holds its answer; the manager goes meanwhile.
    // The wait must end at once, and nothing of the manager may run afterwards (the sanitizer
    // build reads freed memory as a failure).
    struct Case {
        const char* name;
        QString heldPath;
        std::function<void()> prepare;
        std::function<QCoro::Task<QString>()> start;
        QString expected;
    };
    // Stores a live session, so sign-out has something to revoke and the token request has a
    // bearer.
    const auto live = [this] {
        const auto session = service.addSession();
        storeSession(session, QDateTime::currentDateTimeUtc().addDays(1), session.refreshToken);
    };
    // The first case's session is expired, so restore blocks on the refresh. The exchange case
    // resumes once the page opens; the discovery case blocks before any page is opened. Expected
    // outcomes: restore gives no account, sign-out finishes, sign-in is cancelled, and the token
    // request fails as unreachable.
    const QList<Case> cases{
        {"restore while refreshing", QStringLiteral("/api/app-sessions/refresh"),
         [this] {
             const auto session = service.addSession();
             storeSession(session, QDateTime::currentDateTimeUtc().addSecs(-10), session.refreshToken);
         },
         [this] { return outcomeOf(manager->restore()); }, QStringLiteral("none")},
        {"sign-out while revoking", QStringLiteral("/api/sessions/revoke"), live,
         [this] { return outcomeOf(manager->signOut()); }, QStringLiteral("done")},
        {"sign-in while exchanging the code", QStringLiteral("/api/app-sessions/exchange"),
         [this] { onOpened = [this](const QUrl& url) { manager->resume(redirectFor(url)); }; },
         [this] { return outcomeOf(manager->signInViaSystemBrowser(std::nullopt)); },
         VeldaneError::authorizationCancelled().description()},
        {"sign-in while discovering", QStringLiteral("/.well-known/openid-configuration"), [] {},
         [this] { return outcomeOf(manager->signInViaSystemBrowser(std::nullopt)); },
         VeldaneError::authorizationCancelled().description()},
        {"app-data token", QStringLiteral("/api/app-data-token"), live,
         [this] { return outcomeOf(manager->getAppDataToken()); },
         VeldaneError::networkUnavailable().description()},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A fresh manager each case, since the previous one was destroyed at the end of the last
        // case.
        makeManager();
        storage->deleteData(VeldaneAccountManager::sessionKey());
        service.clearAnswers();
        service.clearLog();
        // Clears the previous case's browser; only the exchange case sets one, in prepare.
        onOpened = {};
        testCase.prepare();
        // The held request would be answered with a 500 after 30 s, long after the 2 s wait below,
        // so only the manager's destruction can end the wait in time.
        service.enqueue(testCase.heldPath, Answer::json(500, {}).withDelay(30s));

        std::optional<QString> outcome;
        // Runs the operation and records its outcome. It is held in running for the whole case so
        // the test can watch outcome while the manager goes.
        auto waiting = [&]() -> QCoro::Task<void> {
            auto started = testCase.start();
            outcome = co_await std::move(started);
        };
        auto running = waiting();
        // Waits until the request reaches the service, so the manager is destroyed mid-request.
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(testCase.heldPath) == 1; }, 10000));
        seen.clear();

        manager.reset();

        EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }, 2000));
        EXPECT_EQ(outcome.value_or(QStringLiteral("still waiting")), testCase.expected);
        // Destruction delivers no state.
        EXPECT_TRUE(seen.isEmpty());
        // A sign-out still forgets the session it was asked to.
        if (testCase.heldPath == QStringLiteral("/api/sessions/revoke")) {
            EXPECT_FALSE(stored());
        }
    }
}

} // namespace
