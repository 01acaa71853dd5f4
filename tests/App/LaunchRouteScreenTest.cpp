// A first start of the real app on the test display, with a keyring of its own that holds
// nothing: the launch restores nothing, routes to sign-in and shows the onboarding there; the
// account keys older versions kept in the settings file are gone.
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/PrivateKeyring.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using namespace AppFiles;

TEST(LaunchRouteScreenTest, FirstStartWithAnEmptyKeyringOpensSignIn)
{
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());

    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath()).path()));
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(
        QJsonDocument(
            QJsonObject{{QStringLiteral("quillshot.auth.session"), QStringLiteral("{\"vas\":\"old\"}")},
                        {QStringLiteral("quillshot.auth.veldaneAccountID"), QStringLiteral("va_old")},
                        {QStringLiteral("appleSignIn.email"), QStringLiteral("old@example.com")},
                        {QStringLiteral("playSound"), false}})
            .toJson());
    file.close();

    AppProcess app;
    auto environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch routed to signIn"), 20000));

    EXPECT_TRUE(
        QTest::qWaitFor([] { return logText().contains("launch.route signedIn=false route=sign_in"); }, 5000))
        << logText().toStdString();
    EXPECT_FALSE(logText().contains("auth.restore:"));
    EXPECT_TRUE(
        QTest::qWaitFor([] { return isWindowVisible(QStringLiteral("^Sign in to Quillshot$")); }, 5000));

    const QJsonObject settings = readSettings();
    EXPECT_FALSE(settings.contains(QStringLiteral("quillshot.auth.session")));
    EXPECT_FALSE(settings.contains(QStringLiteral("quillshot.auth.veldaneAccountID")));
    EXPECT_FALSE(settings.contains(QStringLiteral("appleSignIn.email")));
    EXPECT_EQ(settings.value(QStringLiteral("playSound")), QJsonValue(false));
    EXPECT_TRUE(app.quit());
}

} // namespace
