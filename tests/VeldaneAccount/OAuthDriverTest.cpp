#include "VeldaneAccount/OAuthDriver.h"

#include "fixtures/FakeIdentityService.h"
#include "support/TaskWait.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <memory>

// Readable failures; internal to this file.
static void PrintTo(const VeldaneError& error, std::ostream* out)
{
    *out << "VeldaneError(" << static_cast<int>(error.code()) << ", \"" << error.description().toStdString()
         << "\")";
}

namespace {

const QUrl kRedirect(QStringLiteral("quillshot://auth/callback"));

class OAuthDriverTest : public testing::Test {
protected:
    // A driver whose logger holds `loggerToken`, so the test can see how many copies of it live,
    // and records the events' names.
    std::unique_ptr<OAuthDriver> makeDriver(std::optional<QUrl> issuer = std::nullopt)
    {
        const std::shared_ptr<int> token = loggerToken;
        return std::make_unique<OAuthDriver>(
            VeldaneConfig(
                issuer.value_or(service.baseUrl()), service.baseUrl(), QStringLiteral("quillshot"),
                QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                kRedirect, AuthScheme::systemBrowser, std::nullopt, {QStringLiteral("openid")}, &network,
                [token, events = events](VeldaneLogLevel, const QString& event,
                                         const QMap<QString, QString>&) { events->append(event); },
                QStringLiteral("install-1")),
            [this](const QUrl& url) {
                opened.append(url);
                return true;
            });
    }

    // Starts an authorization and waits until its page is open.
    QCoro::Task<OAuthAuthorizationResult> started(OAuthDriver& driver)
    {
        const qsizetype before = opened.size();
        auto task = driver.authorizeViaSystemBrowser(std::nullopt);
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened.size() > before; }, 10000));
        return task;
    }

    static QString stateOf(const QUrl& authorization)
    {
        return QUrlQuery(authorization).queryItemValue(QStringLiteral("state"));
    }

    FakeIdentityService service;
    QNetworkAccessManager network;
    std::shared_ptr<int> loggerToken = std::make_shared<int>(0);
    std::shared_ptr<QStringList> events = std::make_shared<QStringList>();
    QList<QUrl> opened;
};

std::optional<VeldaneError> errorOf(QCoro::Task<OAuthAuthorizationResult> task)
{
    try {
        TaskWait::run(std::move(task));
    } catch (const VeldaneError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST_F(OAuthDriverTest, OnlyTheExactRedirectWithOneCodeAndOneStateIsTaken)
{
    const auto driver = makeDriver();
    const VeldaneError mismatch = VeldaneError::authorizationFailed(
        QStringLiteral("The authorization response does not match the request."));
    struct Case {
        const char* name;
        QString address; // "%1" is the request's state
        bool taken;
        std::optional<VeldaneError> error; // when taken; none: signed in with "good"
    };
    const QList<Case> cases{
        {"the redirect", QStringLiteral("quillshot://auth/callback?code=good&state=%1"), true, std::nullopt},
        {"another path", QStringLiteral("quillshot://auth/other?code=good&state=%1"), false, std::nullopt},
        {"a longer path", QStringLiteral("quillshot://auth/callback/more?code=good&state=%1"), false,
         std::nullopt},
        {"a trailing slash", QStringLiteral("quillshot://auth/callback/?code=good&state=%1"), false,
         std::nullopt},
        {"a user part", QStringLiteral("quillshot://someone@auth/callback?code=good&state=%1"), false,
         std::nullopt},
        {"a port", QStringLiteral("quillshot://auth:80/callback?code=good&state=%1"), false, std::nullopt},
        {"another scheme", QStringLiteral("https://auth/callback?code=good&state=%1"), false, std::nullopt},
        {"a second code", QStringLiteral("quillshot://auth/callback?code=good&state=%1&code=forged"), true,
         mismatch},
        {"a code before the real one",
         QStringLiteral("quillshot://auth/callback?code=forged&code=good&state=%1"), true, mismatch},
        {"a second state", QStringLiteral("quillshot://auth/callback?code=good&state=%1&state=%1"), true,
         mismatch},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto task = started(*driver);
        const QUrl back(testCase.address.arg(stateOf(opened.last())));
        EXPECT_EQ(driver->resume(back), testCase.taken);
        if (!testCase.taken) {
            EXPECT_TRUE(driver->isPending());
            EXPECT_TRUE(driver->cancelInFlight());
            EXPECT_EQ(errorOf(std::move(task)), VeldaneError::authorizationCancelled());
            continue;
        }
        EXPECT_FALSE(driver->isPending());
        if (testCase.error) {
            EXPECT_EQ(errorOf(std::move(task)), testCase.error);
        } else {
            EXPECT_EQ(TaskWait::run(std::move(task)).authorizationCode, QStringLiteral("good"));
        }
    }
}

TEST_F(OAuthDriverTest, TheEndedAuthorizationStaysIntactUntilItsEnderReturns)
{
    // The waiting call finishes inside cancelInFlight(), which still holds the authorization; a
    // reference dropped twice there freed it under cancelInFlight(), which then wrote into freed
    // memory.
    const auto driver = makeDriver();
    auto task = started(*driver);
    const long pending = loggerToken.use_count();
    long inContinuation = 0;
    // Named, so its captures outlive the suspension.
    const auto waitForEnd = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
        } catch (const VeldaneError&) {
            inContinuation = loggerToken.use_count();
        }
    };
    auto waiting = waitForEnd();
    EXPECT_TRUE(driver->cancelInFlight());
    EXPECT_EQ(inContinuation, pending);
    TaskWait::run(std::move(waiting));
}
TEST_F(OAuthDriverTest, AStrayReturnIsIgnoredAndTheRealOneStillCompletes)
{
    // Any page or program can open the redirect address; only the flow's state makes it the flow's.
    const auto driver = makeDriver();
    auto task = started(*driver);
    const QStringList strays{
        QStringLiteral("error=access_denied"),
        QStringLiteral("error=access_denied&state=forged"),
        QStringLiteral("code=planted"),
        QStringLiteral("code=planted&state=forged"),
        QStringLiteral("code=planted&state=%1&state=forged"),
        QStringLiteral("code=planted&state="),
    };
    for (const QString& stray : strays) {
        SCOPED_TRACE(stray.toStdString());
        QUrl back = kRedirect;
        back.setQuery(stray.arg(stateOf(opened.last())));
        EXPECT_FALSE(driver->resume(back));
        EXPECT_TRUE(driver->isPending());
    }
    EXPECT_EQ(events->count(QStringLiteral("oauth_return_ignored")), strays.size());

    QUrl back = kRedirect;
    back.setQuery(QStringLiteral("code=good&state=") + stateOf(opened.last()));
    EXPECT_TRUE(driver->resume(back));
    EXPECT_EQ(TaskWait::run(std::move(task)).authorizationCode, QStringLiteral("good"));
}

TEST_F(OAuthDriverTest, ARefusalCarryingTheFlowsStateEndsIt)
{
    const auto driver = makeDriver();
    auto task = started(*driver);
    QUrl back = kRedirect;
    back.setQuery(QStringLiteral("error=access_denied&state=") + stateOf(opened.last()));
    EXPECT_TRUE(driver->resume(back));
    EXPECT_EQ(errorOf(std::move(task)),
              VeldaneError::authorizationFailed(
                  QStringLiteral("The sign-in service refused the authorization (access_denied).")));
}

TEST_F(OAuthDriverTest, TheSignInPageMustComeOverASecureChannel)
{
    const QString base = service.baseUrl().toString();
    const VeldaneError invalid = VeldaneError::authorizationFailed(
        QStringLiteral("The sign-in service's configuration is not valid."));
    struct Case {
        const char* name;
        QString authorization;
        QString token; // empty: not named
        std::optional<VeldaneError> expected;
    };
    const QList<Case> cases{
        {"http on another host", QStringLiteral("http://id.example.com/oauth/authorize"),
         QStringLiteral("https://id.example.com/oauth/token"), invalid},
        {"http token endpoint on another host", QStringLiteral("https://id.example.com/oauth/authorize"),
         QStringLiteral("http://id.example.com/oauth/token"), invalid},
        {"http on a private address", QStringLiteral("http://192.168.1.2/oauth/authorize"), {}, invalid},
        {"a user part", QStringLiteral("https://user:secret@id.example.com/oauth/authorize"), {}, invalid},
        {"another scheme", QStringLiteral("ftp://id.example.com/oauth/authorize"), {}, invalid},
        {"https elsewhere", QStringLiteral("https://id.example.com/oauth/authorize"),
         QStringLiteral("https://id.example.com/oauth/token"), std::nullopt},
        {"http on this machine", base + QStringLiteral("/oauth/authorize"),
         base + QStringLiteral("/oauth/token"), std::nullopt},
        {"http on localhost", QStringLiteral("http://localhost:9/oauth/authorize"), {}, std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        QJsonObject document{{QStringLiteral("issuer"), base},
                             {QStringLiteral("authorization_endpoint"), testCase.authorization}};
        if (!testCase.token.isEmpty()) {
            document.insert(QStringLiteral("token_endpoint"), testCase.token);
        }
        service.setAnswer(QStringLiteral("/.well-known/openid-configuration"),
                          FakeIdentityService::Answer::json(200, document));
        const auto driver = makeDriver();
        opened.clear();
        auto task = driver->authorizeViaSystemBrowser(std::nullopt);
        if (testCase.expected) {
            EXPECT_EQ(errorOf(std::move(task)), testCase.expected);
            EXPECT_TRUE(opened.isEmpty());
            continue;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty(); }, 10000));
        EXPECT_TRUE(opened.first().toString().startsWith(testCase.authorization));
        EXPECT_TRUE(driver->cancelInFlight());
        EXPECT_EQ(errorOf(std::move(task)), VeldaneError::authorizationCancelled());
    }
}

TEST_F(OAuthDriverTest, AnIssuerOnPlainHttpElsewhereIsNotAsked)
{
    const auto driver = makeDriver(QUrl(QStringLiteral("http://id.example.com")));
    EXPECT_EQ(
        errorOf(driver->authorizeViaSystemBrowser(std::nullopt)),
        VeldaneError::authorizationFailed(QStringLiteral("The sign-in service's address is not secure.")));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(events->count(QStringLiteral("oauth_discovery_failed")), 1);
}

TEST_F(OAuthDriverTest, AnOversizedDiscoveryDocumentIsNotRead)
{
    const VeldaneError unreachable =
        VeldaneError::authorizationFailed(QStringLiteral("The sign-in service could not be reached."));
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "declared" : "undeclared");
        service.setAnswer(QStringLiteral("/.well-known/openid-configuration"),
                          FakeIdentityService::Answer::text(200, {}, "application/json")
                              .streamed({256 * 1024 * 1024, declared}));
        const auto driver = makeDriver();
        EXPECT_EQ(errorOf(driver->authorizeViaSystemBrowser(std::nullopt)), unreachable);
        EXPECT_TRUE(opened.isEmpty());
    }
}
