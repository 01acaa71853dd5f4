// The browser's return from sign-in, as a user of a build-tree Quillshot gets it: the build is
// made the user's "quillshot:" handler by scripts/register-url-scheme; the fake identity
// service's authorization page, opened with xdg-open in the user's default browser (here a
// stand-in that follows the page's redirect as a browser does), sends the user to the app's
// redirect address; the desktop hands that link to a second Quillshot, which forwards it to the
// running one, whose router gives it to the account manager.
#include "fixtures/FakeIdentityService.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/StandInBrowser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace {

using AppFiles::logText;

TEST(SignInReturnScreenTest, AuthorizationPageLeadsBackIntoTheRunningApp)
{
    QTemporaryDir scripts;
    const QString problem = StandInBrowser::prepare(scripts.path());
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    QString errors;

    AppProcess running;
    ASSERT_TRUE(running.start());
    ASSERT_TRUE(running.waitForTrace(QStringLiteral("launch finished"), 30000));

    FakeIdentityService service;
    QUrl page = service.url(QStringLiteral("/oauth/authorize"));
    page.setQuery(QUrlQuery{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), QStringLiteral("quillshot")},
        {QStringLiteral("redirect_uri"), QStringLiteral("quillshot://auth/callback")},
        {QStringLiteral("state"), QStringLiteral("state-7f3a9c")},
        {QStringLiteral("code_challenge"), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM")},
        {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
    });
    ASSERT_TRUE(
        StandInBrowser::runToEnd(QStringLiteral("xdg-open"), {page.toString(QUrl::FullyEncoded)}, &errors))
        << errors.toStdString();

    EXPECT_EQ(service.requestCount(QStringLiteral("/oauth/authorize")), 1);
    // Nothing was waiting for it in this app, so the manager declines it.
    EXPECT_TRUE(running.waitForTrace(QStringLiteral("sign-in return host=auth resumed=false"), 20000));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return logText().contains("Sign-in return received; no sign-in was waiting for it."); }, 10000));
    EXPECT_FALSE(logText().contains("state-7f3a9c"));
    EXPECT_FALSE(logText().contains("quillshot://"));
    EXPECT_TRUE(running.quit());
}

} // namespace
