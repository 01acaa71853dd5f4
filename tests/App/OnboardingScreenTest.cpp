// The first start of the real app on the test display, driven through X like a user: with an
// empty keyring the onboarding opens at sign-in; "Sign in with Google" goes through the user's
// browser (a stand-in that follows the fake identity service's page) and back through the
// "quillshot:" link; the demo step finishes with a real capture, which opens no preview; the next
// start finds the session in the keyring and opens nothing. The permissions review switches
// starting at login on and off.
#include "Platform/DisplayServer.h"
#include "Platform/X11DisplayServer.h"
#include "fixtures/FakeIdentityService.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/PrivateKeyring.h"
#include "support/StandInBrowser.h"
#include "support/Xdotool.h"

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

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

// The client area of the visible window with that exact title.
QRect windowRect(const QString& title)
{
    return Xdotool::visibleWindowGeometry(QLatin1Char('^') + title + QLatin1Char('$'));
}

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

QProcessEnvironment appEnvironment(const PrivateKeyring& keyring, const FakeIdentityService& service)
{
    QProcessEnvironment environment = StandInBrowser::desktopWithoutSession();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    const QString address = service.baseUrl().toString();
    environment.insert(QStringLiteral("QUILLSHOT_OIDC_ISSUER"), address);
    environment.insert(QStringLiteral("QUILLSHOT_IDENTITY_URL"), address);
    return environment;
}

TEST(OnboardingScreenTest, FirstStartSignsInThroughTheBrowserAndEndsWithACapture)
{
    QTemporaryDir scripts;
    const QString problem = StandInBrowser::prepare(scripts.path());
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    PrivateKeyring keyring(PrivateKeyring::Collection::unlocked);
    ASSERT_TRUE(keyring.isRunning());
    FakeIdentityService service;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath()).path()));
    QFile file(settingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("playSound"), false}}).toJson());
    file.close();

    AppProcess app;
    app.process().setProcessEnvironment(appEnvironment(keyring, service));
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch routed to signIn"), 20000));
    const QString signInTitle = QStringLiteral("Sign in to Quillshot");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return isWindowVisible(QLatin1Char('^') + signInTitle + QLatin1Char('$')); }, 10000));

    // The user finds the Google button by its mark and clicks it.
    std::optional<QPoint> mark;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return (mark = googleMark(windowRect(signInTitle))).has_value(); }, 5000))
        << "no Google mark on the sign-in window";
    xdotool({QStringLiteral("mousemove"), QString::number(mark->x() + 2), QString::number(mark->y() + 2),
             QStringLiteral("click"), QStringLiteral("1")});

    ASSERT_TRUE(QTest::qWaitFor([] { return isWindowVisible(QStringLiteral("^Try Quillshot$")); }, 30000))
        << "the sign-in never came back; log:\n"
        << logText().toStdString();
    EXPECT_EQ(service.requestCount(QStringLiteral("/oauth/authorize")), 1);
    EXPECT_EQ(service.requestCount(QStringLiteral("/api/app-sessions/exchange")), 1);
    // The trace may still be on its way through the pipe.
    EXPECT_TRUE(app.waitForTrace(QStringLiteral("sign-in return host=auth resumed=true"), 5000))
        << app.traceLines().join(QLatin1Char('\n')).toStdString();

    // The first capture: the shortcut, "1" for an area, a drag.
    ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
    ASSERT_TRUE(
        QTest::qWaitFor([] { return isWindowVisible(QStringLiteral("Quillshot Mode Picker")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    xdotool({QStringLiteral("key"), QStringLiteral("1")});
    QTest::qWait(800);
    xdotool({QStringLiteral("mousemove"), QStringLiteral("100"), QStringLiteral("100"),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QStringLiteral("200"), QStringLiteral("160"), QStringLiteral("mousemove"), QStringLiteral("300"),
             QStringLiteral("220"), QStringLiteral("mouseup"), QStringLiteral("1")});
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("capture completed 200x120 "), 10000));

    // 1.5 s later onboarding ends by itself; the capture opened no preview meanwhile.
    bool previewShown = false;
    const bool closed = QTest::qWaitFor(
        [&] {
            previewShown = previewShown || isWindowVisible(QStringLiteral("^Quillshot Preview$"));
            return !isWindowVisible(QStringLiteral("^Try Quillshot$"));
        },
        8000);
    EXPECT_TRUE(closed) << "the onboarding window stayed open";
    EXPECT_FALSE(previewShown);
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return readSettings().value(QStringLiteral("hasCompletedOnboardingV3")).toBool(); }, 3000));
    EXPECT_TRUE(app.quit());

    // The next start restores the session from the keyring and shows nothing.
    AppProcess again;
    again.process().setProcessEnvironment(appEnvironment(keyring, service));
    ASSERT_TRUE(again.start());
    ASSERT_TRUE(again.waitForTrace(QStringLiteral("launch routed to tray"), 20000));
    // The log line reaches the file a moment after the trace.
    EXPECT_TRUE(
        QTest::qWaitFor([] { return logText().contains("launch.route signedIn=true route=app"); }, 5000))
        << logText().toStdString();
    QTest::qWait(500);
    for (const char* title : {"^Sign in to Quillshot$", "^Set up Quillshot$", "^Try Quillshot$"}) {
        EXPECT_FALSE(isWindowVisible(QLatin1String(title))) << title;
    }
    EXPECT_TRUE(again.quit());
}

TEST(OnboardingScreenTest, PermissionsReviewSwitchesStartingAtLoginOnAndOff)
{
    const QString entry = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                          QStringLiteral("/autostart/quillshot.desktop");
    QFile::remove(entry);
    AppProcess app;
    auto environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start({QStringLiteral("--show-permissions")}));
    const QString title = QStringLiteral("Set up Quillshot");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return isWindowVisible(QLatin1Char('^') + title + QLatin1Char('$')); }, 20000));
    QTest::qWait(300);

    // The switch sits at the right end of the "Start Quillshot at login" row: the last white knob
    // of the window's right half.
    const QRect window = windowRect(title);
    const QImage seen = DisplayServer::standard().grab(window);
    std::optional<QPoint> knob;
    for (int y = seen.height() / 3; y < seen.height() * 4 / 5 && !knob; ++y) {
        for (int x = seen.width() - 20; x > seen.width() / 2; --x) {
            if (seen.pixelColor(x, y) == QColor(Qt::white)) {
                knob = window.topLeft() + QPoint(x, y);
                break;
            }
        }
    }
    ASSERT_TRUE(knob) << "no switch to click";
    const auto click = [&] {
        xdotool({QStringLiteral("mousemove"), QString::number(knob->x()), QString::number(knob->y() + 2),
                 QStringLiteral("click"), QStringLiteral("1")});
    };
    click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(entry); }, 5000)) << "no autostart entry";
    QFile written(entry);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_TRUE(written.readAll().contains("\nExec=quillshot --background\n"));
    click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(entry); }, 5000)) << "the entry stayed";
    EXPECT_TRUE(app.quit());
}

} // namespace
