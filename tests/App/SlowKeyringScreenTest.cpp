// The real app on the test display while the keyring daemon answers every call 5 s late (the
// harness's proxy on the session bus holds them back, as a slow or stuck daemon does): the tray
// menu still opens at once during the start-up's read of the session, while the token refresh of
// an expired session writes the rotated one, while a sign-out deletes it and while a sign-in stores
// its session; a quit in the middle of the sign-out ends at once and the next start is signed out.
#include "Platform/DisplayServer.h"
#include "Platform/SecretServiceStore.h"
#include "VeldaneAccount/DPoPSigner.h"
#include "VeldaneAccount/VeldaneJSON.h"
#include "fixtures/FakeIdentityService.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/PrivateKeyring.h"
#include "support/SecretServiceDelay.h"
#include "support/SettingsWindowDriver.h"
#include "support/SignedInUser.h"
#include "support/StandInBrowser.h"
#include "support/TrayMenu.h"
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

using namespace std::chrono_literals;

const QString kService = QStringLiteral("com.veldane.account.quillshot");
const QString kRefresh = QStringLiteral("/api/app-sessions/refresh");
constexpr std::chrono::milliseconds kKeyringDelay = 5000ms;
// How long the identity service takes to answer the call before the keyring work looked at: the
// test slows the keyring down meanwhile, for the work that follows the answer.
constexpr std::chrono::milliseconds kAnswerDelay = 3000ms;
// How long a click on the tray icon may take to show the menu while the keyring holds a call back:
// a main thread that waited on the keyring would take the rest of the hold, most of it by the time
// the click comes; the spare half is for starting xdotool and reading the app's trace under load.
constexpr qint64 kMenuBoundMs = kKeyringDelay.count() / 2;
// The keyring's hold while the user quits: far longer than the app's patience at quit, so a quit
// that waited the keyring out instead takes far longer than the bound below.
constexpr std::chrono::milliseconds kQuitHold = 30000ms;
constexpr qint64 kQuitBoundMs = 8000;

// How long a click on the tray icon took to show the menu; -1 when it never opened. The menu is
// closed again.
qint64 trayMenuOpensAfter(AppProcess& app)
{
    const TrayMenu::Opening menu = TrayMenu::open(app);
    Xdotool::run({QStringLiteral("key"), QStringLiteral("Escape")});
    return menu.afterMs;
}

// What the keyring holds of the app's session, read straight from the daemon.
std::optional<StoredSession> storedSession(SecretServiceStore& keyring)
{
    const auto read = keyring.read(kService, KeychainStorage::Keys::session(), SecretStore::Kind::secret);
    return read.found() ? std::optional(VeldaneJSON::decode<StoredSession>(read.value)) : std::nullopt;
}

// Every keyring call of the app goes through a proxy that holds it back for 5 s while a part under
// test runs, and passes it at once in between, so the parts in between take no longer than they
// need to.
class SlowKeyringScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(keyring.isRunning());
        // This process reaches the daemon directly; the app goes through the proxy.
        qputenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toLocal8Bit());
        // The signing key is there already, as after an earlier sign-in.
        DPoPSigner(&direct).prepare();
        ASSERT_TRUE(slow.isRunning());
    }

    // A live session the identity service answers a call with, once the answer delay is over.
    void answerLate(const QString& path)
    {
        service.enqueue(path, FakeIdentityService::Answer::json(
                                  200, FakeIdentityService::vasResponse(service.addSession()))
                                  .withDelay(kAnswerDelay));
    }
    // Once the service has the call: the keyring slows down, and this returns once the keyring has
    // held back the app's first call after it, so the app's keyring work after the answer is under
    // way, however late the app was to start it.
    void slowDownOnceAsked(const QString& path)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.requestCount(path) == 1; }, 60000))
            << path.toStdString();
        const qsizetype heldBefore = slow.heldCalls().size();
        slow.setDelay(kKeyringDelay);
        ASSERT_TRUE(QTest::qWaitFor([&] { return slow.heldCalls().size() > heldBefore; },
                                    int(kAnswerDelay.count()) + 30000))
            << "the app never called the keyring after the answer to " << path.toStdString();
    }

    PrivateKeyring keyring{PrivateKeyring::Collection::unlocked};
    SecretServiceDelay slow{keyring.address(), kKeyringDelay};
    SecretServiceStore direct;
    FakeIdentityService service;
};

TEST_F(SlowKeyringScreenTest, TheTrayMenuOpensAtOnceDuringStartUpARefreshAndASignOut)
{
    // Signed in earlier; the session has expired since, so the start refreshes it.
    const FakeIdentityService::Session earlier = service.addSession();
    FakeIdentityService::Session expired = earlier;
    expired.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    SignedInUser::storeSession(expired, &direct);
    answerLate(kRefresh);
    ASSERT_TRUE(AppProcess::writeSettings(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                                      {QStringLiteral("playSound"), false}}));
    AppProcess app;
    app.process().setProcessEnvironment(SignedInUser::environment(slow.address(), service));
    ASSERT_TRUE(app.start());

    // Start-up: the launch restore's read of the session is held back.
    const qint64 atStartUp = trayMenuOpensAfter(app);
    EXPECT_EQ(service.requestCount(kRefresh), 0) << "the read was not held back";
    EXPECT_GE(atStartUp, 0) << "the tray menu never opened";
    EXPECT_LT(atStartUp, kMenuBoundMs) << "at start-up the tray menu took " << atStartUp << " ms";
    slow.setDelay(0ms);

    // The token refresh: the rotated session's write is held back.
    ASSERT_NO_FATAL_FAILURE(slowDownOnceAsked(kRefresh));
    const qint64 atRefresh = trayMenuOpensAfter(app);
    const std::optional<StoredSession> whileWriting = storedSession(direct);
    EXPECT_GE(atRefresh, 0) << "the tray menu never opened";
    EXPECT_LT(atRefresh, kMenuBoundMs) << "during the refresh the tray menu took " << atRefresh << " ms";
    ASSERT_TRUE(whileWriting);
    EXPECT_EQ(whileWriting->vas(), earlier.vas) << "the rotated session was stored before the menu opened";
    slow.setDelay(0ms);
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch routed to tray"), 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto stored = storedSession(direct);
            return stored && stored->vas() != earlier.vas;
        },
        30000))
        << "the rotated session never reached the keyring";

    // Sign-out from the Account pane: its delete is held back; the user quits meanwhile.
    SettingsWindowDriver driver(app);
    ASSERT_NO_FATAL_FAILURE(driver.openSettings());
    ASSERT_NO_FATAL_FAILURE(SettingsWindowDriver::switchTab(3, QStringLiteral("Account")));
    slow.setDelay(kQuitHold);
    ASSERT_TRUE(SettingsWindowDriver::key(QStringLiteral("Tab")) &&
                SettingsWindowDriver::key(QStringLiteral("space")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return service.requestCount(QStringLiteral("/api/sessions/revoke")) == 1; }, 30000));
    const qint64 atSignOut = trayMenuOpensAfter(app);
    EXPECT_GE(atSignOut, 0) << "the tray menu never opened";
    EXPECT_LT(atSignOut, kMenuBoundMs) << "during the sign-out the tray menu took " << atSignOut << " ms";
    EXPECT_EQ(keyring.itemCount(kService), 1) << "the delete was not held back";
    QElapsedTimer quitting;
    quitting.start();
    EXPECT_TRUE(app.quit());
    EXPECT_LT(quitting.elapsed(), kQuitBoundMs) << "the quit waited on the keyring";
    slow.setDelay(0ms);

    // The next start is signed out: the spent session goes, its token never sent again.
    AppProcess next;
    next.process().setProcessEnvironment(SignedInUser::environment(slow.address(), service));
    ASSERT_TRUE(next.start());
    EXPECT_TRUE(next.waitForTrace(QStringLiteral("launch routed to signIn"), 30000))
        << logText().toStdString();
    EXPECT_EQ(keyring.itemCount(kService), 0);
    EXPECT_EQ(service.requestCount(kRefresh), 1);
    EXPECT_TRUE(next.quit());
}

TEST_F(SlowKeyringScreenTest, TheTrayMenuOpensAtOnceWhileASignInStoresItsSession)
{
    QTemporaryDir scripts;
    const QString problem = StandInBrowser::prepare(scripts.path());
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    ASSERT_TRUE(AppProcess::writeSettings(QJsonObject{{QStringLiteral("playSound"), false}}));
    QProcessEnvironment environment = StandInBrowser::desktopWithoutSession();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), slow.address());
    environment.insert(QStringLiteral("QUILLSHOT_OIDC_ISSUER"), service.baseUrl().toString());
    environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), service.baseUrl().toString());
    slow.setDelay(0ms);
    answerLate(QStringLiteral("/api/app-sessions/exchange"));
    AppProcess app;
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch routed to signIn"), 30000));
    const QString signIn = QStringLiteral("^Sign in to Quillshot$");
    ASSERT_TRUE(QTest::qWaitFor([&] { return isWindowVisible(signIn); }, 10000));
    std::optional<QPoint> mark;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (mark = googleMark(Xdotool::visibleWindowGeometry(signIn))).has_value(); }, 5000));
    ASSERT_TRUE(Xdotool::clickAt(*mark + QPoint(2, 2)));

    // The code is exchanged; the session goes to the keyring, which takes its time to answer.
    ASSERT_NO_FATAL_FAILURE(slowDownOnceAsked(QStringLiteral("/api/app-sessions/exchange")));
    const qint64 openedAfter = trayMenuOpensAfter(app);
    const int storedWhenOpen = keyring.itemCount(kService);
    EXPECT_GE(openedAfter, 0) << "the tray menu never opened";
    EXPECT_LT(openedAfter, kMenuBoundMs) << "the tray menu took " << openedAfter << " ms";
    EXPECT_EQ(storedWhenOpen, 0) << "the session was stored before the menu opened: nothing was held back";
    slow.setDelay(0ms);

    // The store ends, and the sign-in with it.
    EXPECT_TRUE(QTest::qWaitFor([] { return isWindowVisible(QStringLiteral("^Try Quillshot$")); }, 60000))
        << logText().toStdString();
    EXPECT_EQ(keyring.itemCount(kService), 1);
    EXPECT_TRUE(app.quit());
}

} // namespace
