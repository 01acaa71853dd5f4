#include "VeldaneAccount/OAuthDriver.h"

#include "fixtures/FakeIdentityService.h"
#include "support/TaskWait.h"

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
    // A driver whose logger holds `loggerToken`, so the test can see how many copies of it live.
    std::unique_ptr<OAuthDriver> makeDriver()
    {
        const std::shared_ptr<int> token = loggerToken;
        return std::make_unique<OAuthDriver>(
            VeldaneConfig(
                service.baseUrl(), service.baseUrl(), QStringLiteral("quillshot"),
                QStringLiteral("quillshot-linux"), QStringLiteral("1.4.0"), QStringLiteral("0.9.2"),
                kRedirect, AuthScheme::systemBrowser, std::nullopt, {QStringLiteral("openid")}, &network,
                [token](VeldaneLogLevel, const QString&, const QMap<QString, QString>&) {},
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