#include "VeldaneAccount/VeldaneAccountManager.h"

#include "Platform/MemorySecretStore.h"
#include "VeldaneAccount/InMemoryStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "fixtures/FakeIdentityService.h"
#include "support/TaskWait.h"

#include <QNetworkAccessManager>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Answer = FakeIdentityService::Answer;
using State = VeldaneAccountManager::State;

namespace {

const QUrl kRedirect(QStringLiteral("quillshot://auth/callback"));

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
    void SetUp() override
    {
        VeldaneAccountManager::Dependencies dependencies;
        dependencies.secretStore = &secrets;
        dependencies.storage = storage;
        dependencies.urlOpener = [this](const QUrl& url) {
            opened.append(url);
            if (!openerWorks) {
                return false;
            }
            QTimer::singleShot(0, [this, url] {
                if (onOpened) {
                    onOpened(url);
                }
            });
            return true;
        };
        manager = std::make_unique<VeldaneAccountManager>(
            VeldaneConfig(service.baseUrl(), service.baseUrl(), QStringLiteral("quillshot"),
                          QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                          kRedirect, AuthScheme::systemBrowser, std::nullopt, {QStringLiteral("openid")},
                          &network, {}, QStringLiteral("install-1")),
            dependencies);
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

    void storeSession(const FakeIdentityService::Session& session, const QDateTime& expiresAt,
                      std::optional<QString> refreshToken)
    {
        storage->setJSON(StoredSession(session.vas, refreshToken, expiresAt,
                                       VeldaneAccount(VeldaneAccountID(session.accountId), session.email),
                                       QStringLiteral("quillshot"), QDateTime::currentDateTimeUtc()),
                         VeldaneAccountManager::sessionKey());
    }

    std::optional<StoredSession> stored()
    {
        return storage->getJSON<StoredSession>(VeldaneAccountManager::sessionKey());
    }

    FakeIdentityService service;
    QNetworkAccessManager network;
    MemorySecretStore secrets;
    std::shared_ptr<InMemoryStorage> storage = std::make_shared<InMemoryStorage>();
    QList<QUrl> opened;
    bool openerWorks = true;
    std::function<void(const QUrl&)> onOpened;
    std::unique_ptr<VeldaneAccountManager> manager;
    std::optional<VeldaneAccountManager::StateSubscription> subscription;
    QList<State> seen;
};

TEST_F(VeldaneAccountManagerTest, BrowserSignInStoresTheSessionBeforeSignedIn)
{
    onOpened = [this](const QUrl& url) { EXPECT_TRUE(manager->resume(redirectFor(url))); };
    const VeldaneAccount account =
        TaskWait::run(manager->signInViaSystemBrowser(OAuthDriver::ProviderHint::google));

    ASSERT_EQ(opened.size(), 1);
    const QUrlQuery query(opened.first());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("prompt")), QStringLiteral("select_account"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("veldane_app_slug")), QStringLiteral("quillshot"));
    const auto exchange = service.requests(QStringLiteral("/api/app-sessions/exchange"));
    ASSERT_EQ(exchange.size(), 1);
    EXPECT_EQ(exchange.first().json().value(QStringLiteral("code")).toString(), QStringLiteral("code-1"));
    EXPECT_FALSE(exchange.first().json().value(QStringLiteral("code_verifier")).toString().isEmpty());
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->account(), account);
    EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::signedIn(account)}));
    EXPECT_FALSE(manager->resume(redirectFor(opened.first())));
}

TEST_F(VeldaneAccountManagerTest, BrowserFailuresEndAsFailedAndKeepTheEarlierSession)
{
    const auto earlier = service.addSession();
    struct Case {
        const char* name;
        std::function<void(const QUrl&)> action;
        bool opener;
        VeldaneError expected;
    };
    const QList<Case> cases{
        {"cancel", [this](const QUrl&) { EXPECT_TRUE(manager->cancelSignIn()); }, true,
         VeldaneError::authorizationCancelled()},
        {"state mismatch",
         [this](const QUrl&) {
             QUrl url = kRedirect;
             url.setQuery(QStringLiteral("code=c&state=forged"));
             EXPECT_TRUE(manager->resume(url));
         },
         true,
         VeldaneError::authorizationFailed(
             QStringLiteral("The authorization response does not match the request."))},
        {"error parameter",
         [this](const QUrl& url) {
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
        storeSession(earlier, QDateTime::currentDateTimeUtc().addDays(1), earlier.refreshToken);
        seen.clear();
        onOpened = testCase.action;
        openerWorks = testCase.opener;
        const auto error = errorOf(manager->signInViaSystemBrowser(std::nullopt));
        ASSERT_TRUE(error);
        EXPECT_EQ(*error, testCase.expected);
        EXPECT_FALSE(error->description().contains(QStringLiteral("quillshot://")));
        EXPECT_EQ(seen, (QList<State>{State::signingIn(true), State::failed(testCase.expected)}));
        EXPECT_EQ(stored()->vas(), earlier.vas);
        EXPECT_FALSE(manager->oauthDriver().isPending());
        EXPECT_FALSE(manager->cancelSignIn());
    }
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-sessions/exchange")), 0);
}

TEST_F(VeldaneAccountManagerTest, WatchdogCancelsAForgottenAuthorization)
{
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
    service.setAnswer(QStringLiteral("/api/sessions/revoke"), Answer::json(503, {}));
    TaskWait::run(manager->signOut());
    EXPECT_FALSE(stored());
    EXPECT_EQ(seen, (QList<State>{State::signedOut()}));
    TaskWait::run(manager->signOut());
    EXPECT_EQ(seen.size(), 2);
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/sessions/revoke")), 1);
}

} // namespace
