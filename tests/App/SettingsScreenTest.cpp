// The settings window of the real app on the test display, driven through X like a user: the
// tray menu opens it, a shortcut recorded in the Hotkeys pane takes over at once and survives a
// restart, a combination another program holds is refused, and a save folder chosen in the
// General pane receives the next capture.
#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/ReturningUser.h"
#include "support/SettingsWindowDriver.h"
#include "support/TrayWindows.h"
#include "support/X11KeyGrab.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr quint16 kShift = 1;
constexpr quint16 kControl = 4;
constexpr quint16 kAlt = 8;
constexpr quint16 kSuper = 64;

bool xdotool(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

bool key(const QString& keys)
{
    return SettingsWindowDriver::key(keys);
}

bool isPickerVisible()
{
    return AppFiles::isWindowVisible(QStringLiteral("^Quillshot Mode Picker$"));
}

// Whether the app still holds the capture shortcut's default keys.
bool appHoldsDefaultCapture()
{
    return !X11KeyGrab::isFree('1', kSuper | kShift);
}

bool appHoldsCtrlAlt(char digit)
{
    return !X11KeyGrab::isFree(quint32(digit), kControl | kAlt);
}

class SettingsScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(AppProcess::writeSettings(ReturningUser::savingCapturesOnly()));
        ASSERT_NO_FATAL_FAILURE(startApp());
    }
    void TearDown() override
    {
        EXPECT_TRUE(app->quit());
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
    }

    void startApp()
    {
        app = std::make_unique<AppProcess>();
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app->process().setProcessEnvironment(environment);
        ASSERT_TRUE(app->start());
        ASSERT_TRUE(app->waitForTrace(QStringLiteral("launch finished"), 20000));
        // Nobody is signed in, so the sign-in window opens; a tray menu open when it takes the
        // focus would close again.
        EXPECT_TRUE(QTest::qWaitFor(
            [] { return AppFiles::isWindowVisible(QStringLiteral("^Sign in to Quillshot$")); }, 10000));
    }

    QString openTrayMenu() { return SettingsWindowDriver(*app).openTrayMenu(); }
    void openSettings() { SettingsWindowDriver(*app).openSettings(); }
    static bool activate(const QString& title) { return SettingsWindowDriver::activate(title); }
    void showHotkeys()
    {
        ASSERT_TRUE(key(QStringLiteral("ctrl+Tab")) && key(QStringLiteral("ctrl+Tab")));
        ASSERT_TRUE(
            QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("^Hotkeys$")); }, 5000));
    }
    // Moves the keyboard focus to the screenshot recorder: the first control of the pane, known
    // from outside by the app giving back its own grab of the current keys while it records.
    void focusCaptureRecorder(const std::function<bool()>& appHoldsCurrentKeys)
    {
        for (int presses = 0; presses < 6 && appHoldsCurrentKeys(); ++presses) {
            ASSERT_TRUE(key(QStringLiteral("Tab")));
            (void)QTest::qWaitFor([&] { return !appHoldsCurrentKeys(); }, 500);
        }
        ASSERT_FALSE(appHoldsCurrentKeys()) << "the recorder never took the focus";
    }
    void expectPickerOpensWith(const QString& keys)
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        ASSERT_TRUE(key(keys));
        ASSERT_TRUE(QTest::qWaitFor(isPickerVisible, 5000)) << keys.toStdString() << " opened no picker";
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        ASSERT_TRUE(key(QStringLiteral("Escape")));
        ASSERT_TRUE(QTest::qWaitFor([] { return !isPickerVisible(); }, 5000));
    }

    std::unique_ptr<AppProcess> app;
};

TEST_F(SettingsScreenTest, ARecordedShortcutWorksAtOnceShowsInTheMenuAndSurvivesARestart)
{
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ASSERT_NO_FATAL_FAILURE(showHotkeys());
    ASSERT_NO_FATAL_FAILURE(focusCaptureRecorder(appHoldsDefaultCapture));
    // The current keys reach the recorder instead of opening the picker.
    ASSERT_TRUE(key(QStringLiteral("ctrl+alt+5")));
    ASSERT_TRUE(QTest::qWaitFor([] { return appHoldsCtrlAlt('5'); }, 5000))
        << "the new keys were not grabbed";
    EXPECT_FALSE(isPickerVisible());
    EXPECT_FALSE(appHoldsDefaultCapture());

    ASSERT_NO_FATAL_FAILURE(expectPickerOpensWith(QStringLiteral("ctrl+alt+5")));
    ASSERT_TRUE(key(QStringLiteral("super+shift+1")));
    QTest::qWait(800);
    EXPECT_FALSE(isPickerVisible()) << "the old keys still open the picker";

    const QString menu = openTrayMenu();
    EXPECT_TRUE(menu.contains(QStringLiteral("Capture Region  Ctrl+Alt+5 then 1"))) << menu.toStdString();
    EXPECT_FALSE(menu.contains(QStringLiteral("Meta+Shift+1"))) << menu.toStdString();
    ASSERT_TRUE(key(QStringLiteral("Escape")));

    // A combination another program holds is refused and the recorded one keeps working.
    {
        X11KeyGrab other('6', kControl | kAlt);
        ASSERT_TRUE(other.grabbed());
        ASSERT_TRUE(activate(QStringLiteral("^Hotkeys$")));
        ASSERT_NO_FATAL_FAILURE(focusCaptureRecorder([] { return appHoldsCtrlAlt('5'); }));
        // The recorder holds the keyboard, so the keys reach it rather than their owner.
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
        ASSERT_TRUE(key(QStringLiteral("ctrl+alt+6")));
        ASSERT_TRUE(QTest::qWaitFor([] { return appHoldsCtrlAlt('5'); }, 5000));
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return AppFiles::logText().contains(
                    "captureMain (Ctrl+Alt+6) is already in use by another program");
            },
            5000))
            << AppFiles::logText().toStdString();
        EXPECT_EQ(AppFiles::readSettings().value(QStringLiteral("shortcut.captureMain")).toString(),
                  QStringLiteral("Ctrl+Alt+5"));
        ASSERT_NO_FATAL_FAILURE(expectPickerOpensWith(QStringLiteral("ctrl+alt+5")));
    }

    ASSERT_TRUE(app->quit());
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(QTest::qWaitFor([] { return appHoldsCtrlAlt('5'); }, 5000));
    ASSERT_NO_FATAL_FAILURE(expectPickerOpensWith(QStringLiteral("ctrl+alt+5")));
}

TEST_F(SettingsScreenTest, ACaptureLandsInTheSaveFolderChosenInGeneral)
{
    const QString folder = QDir::homePath() + QStringLiteral("/Chosen Shots");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));

    ASSERT_NO_FATAL_FAILURE(openSettings());
    // The tab bar has the focus; the first control of the pane is "Choose…".
    ASSERT_TRUE(key(QStringLiteral("Tab")) && key(QStringLiteral("space")));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("^Choose a Folder$")); }, 5000))
        << "no folder chooser";
    ASSERT_TRUE(activate(QStringLiteral("^Choose a Folder$")));
    ASSERT_TRUE(key(QStringLiteral("ctrl+a")));
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), folder}));
    ASSERT_TRUE(key(QStringLiteral("Return")));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return !AppFiles::isWindowVisible(QStringLiteral("^Choose a Folder$")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return AppFiles::readSettings().value(QStringLiteral("savePath")).toString() == folder; },
        5000))
        << AppFiles::readSettings().value(QStringLiteral("savePath")).toString().toStdString();

    ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    ASSERT_TRUE(key(QStringLiteral("super+shift+1")));
    ASSERT_TRUE(QTest::qWaitFor(isPickerVisible, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    ASSERT_TRUE(key(QStringLiteral("1")));
    ASSERT_TRUE(QTest::qWaitFor([] { return !isPickerVisible(); }, 5000));
    // The overlay shows the frozen screen before it takes a drag.
    QTest::qWait(800);
    ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300"),
                         QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                         QStringLiteral("360"), QStringLiteral("340"), QStringLiteral("mousemove"),
                         QStringLiteral("420"), QStringLiteral("380"), QStringLiteral("mouseup"),
                         QStringLiteral("1")}));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !QDir(folder).entryList({QStringLiteral("Screenshot *.png")}, QDir::Files).isEmpty(); },
        10000))
        << "nothing was saved in " << folder.toStdString();
}

} // namespace
