// The real app signing in on the test display while the keyring daemon answers its writes 5 s
// late (a proxy on the session bus holds them back, as a slow or stuck daemon does): the tray menu
// still opens at once while the sign-in stores its session, and the sign-in then completes.
#include "Platform/DisplayServer.h"
#include "Platform/SecretServiceStore.h"
#include "VeldaneAccount/DPoPSigner.h"
#include "fixtures/FakeIdentityService.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/PrivateKeyring.h"
#include "support/StandInBrowser.h"
#include "support/TestEnvironment.h"
#include "support/TrayWindows.h"
#include "support/Xdotool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace AppFiles;

// Where the screen shows the blue of the Google mark inside the area, as a user finds the button.
std::optional<QPoint> googleMark(const QRect& area)
{
    const QImage seen = DisplayServer::standard().grab(area);
    for (int y = 0; y < seen.height(); ++y) {
        for (int x = 0; x < seen.width(); ++x) {
            const QColor color = seen.pixelColor(x, y);
            if (std::abs(color.red() - 66) < 6 && std::abs(color.green() - 133) < 6 &&
                std::abs(color.blue() - 245) < 6) {
                return area.topLeft() + QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

TEST(SlowKeyringScreenTest, TheTrayMenuOpensAtOnceWhileASignInStoresItsSession)
{
    QTemporaryDir scripts;
    const QString problem = StandInBrowser::prepare(scripts.path());
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    // The signing key is there already, as after an earlier sign-in: the session's item is the one
    // new item the sign-in writes, and the one write held back.
    qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toLocal8Bit());
    {
        SecretServiceStore store;
        DPoPSigner(&store).prepare();
    }
    QProcess proxy;
    const QString socket = scripts.filePath(QStringLiteral("slow-bus"));
    proxy.start(QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../harness/secret-service-delay"),
                {socket, keyring.address(), QStringLiteral("5"), QStringLiteral("CreateItem")});
    ASSERT_TRUE(proxy.waitForStarted(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return proxy.readAllStandardOutput().contains("ready"); }, 20000));

    FakeIdentityService service;
    ASSERT_TRUE(AppProcess::writeSettings(QJsonObject{{QStringLiteral("playSound"), false}}));
    QProcessEnvironment environment = StandInBrowser::desktopWithoutSession();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + socket);
    environment.insert(QStringLiteral("QUILLSHOT_OIDC_ISSUER"), service.baseUrl().toString());
    environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), service.baseUrl().toString());
    AppProcess app;
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch routed to signIn"), 30000));
    const QString signIn = QStringLiteral("^Sign in to Quillshot$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return isWindowVisible(signIn); }, 10000));
    std::optional<QPoint> mark;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (mark = googleMark(Xdotool::visibleWindowGeometry(signIn))).has_value(); }, 5000));
    const QString display = TestEnvironment::x11Display();
    std::optional<QPoint> icon;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (icon = TrayWindows::appIconCenter(display)).has_value(); }, 10000));
    ASSERT_TRUE(Xdotool::clickAt(*mark + QPoint(2, 2)));

    // The code is exchanged; the session goes to the keyring, which takes 5 s to answer.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.requestCount(QStringLiteral("/api/app-sessions/exchange")) == 1; }, 30000));
    const auto menus = [&] { return app.traceLines().filter(QStringLiteral("menu shown: ")).size(); };
    const qsizetype before = menus();
    QElapsedTimer opening;
    qint64 openedAfter = -1;
    for (int attempt = 0; attempt < 3 && openedAfter < 0; ++attempt) {
        opening.start();
        Xdotool::clickAt(*icon);
        if (QTest::qWaitFor([&] { return menus() > before; }, 1500)) {
            openedAfter = opening.elapsed();
        }
    }
    const int storedWhenOpen = keyring.itemCount(QStringLiteral("com.veldane.account.quillshot"));
    ASSERT_GE(openedAfter, 0) << "the tray menu never opened";
    EXPECT_LT(openedAfter, 500) << "the tray menu took " << openedAfter << " ms";
    EXPECT_EQ(storedWhenOpen, 0) << "the session was stored before the menu opened: nothing was held back";
    Xdotool::run({QStringLiteral("key"), QStringLiteral("Escape")});

    // The store ends, and the sign-in with it.
    EXPECT_TRUE(QTest::qWaitFor([] { return isWindowVisible(QStringLiteral("^Try Quillshot$")); }, 30000))
        << logText().toStdString();
    EXPECT_EQ(keyring.itemCount(QStringLiteral("com.veldane.account.quillshot")), 1);
    EXPECT_TRUE(app.quit());
    proxy.kill();
    proxy.waitForFinished(5000);
}

} // namespace
