// On a real X display with a tray host, the app's tray item appears and a click on it opens the
// menu with the app's commands.
#include "App/QuillshotApp.h"
#include "Platform/GlobalShortcutRegistrar.h"
#include "Platform/QtAppChrome.h"
#include "Services/HotkeyService.h"
#include "Views/MenuBarView.h"
#include "support/TestDefaults.h"
#include "support/TestEnvironment.h"
#include "support/X11KeyGrab.h"
#include "support/Xdotool.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <optional>

namespace {

TEST(TrayScreenTest, TrayItemAppearsAndAClickOpensItsMenu)
{
    ScopedMemoryDefaults defaults;
    QtAppChrome chrome;
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isTrayAvailable(); }, 5000))
        << "no tray host on the test display";
    QuillshotApp app({.chrome = chrome, .trace = {}});
    app.showScene();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isStatusItemShown(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.statusItemGeometry().isValid(); }, 5000))
        << "the tray host did not place the icon";

    QMenu* menu = app.menuBarView()->menu();
    ASSERT_FALSE(menu->isVisible());
    // The host may still be moving the icon into its slot after it first reports a place: a
    // click that lands before it settles is clicked again at the new place.
    for (int attempt = 0; attempt < 5 && !menu->isVisible(); ++attempt) {
        ASSERT_TRUE(Xdotool::clickAt(chrome.statusItemGeometry().center()));
        (void)QTest::qWaitFor([&] { return menu->isVisible(); }, 1000);
    }
    ASSERT_TRUE(menu->isVisible());
    QStringList titles;
    for (QAction* action : menu->actions()) {
        titles.append(action->text());
    }
    EXPECT_TRUE(titles.contains(QStringLiteral("Capture Window")));
    EXPECT_TRUE(titles.contains(QStringLiteral("Quit Quillshot")));
    menu->hide();
}

// A shortcut another X client grabbed first does nothing for the app; the tray menu says so
// instead of offering keys that never work.
TEST(TrayScreenTest, AShortcutAnotherProgramHoldsIsMarkedInTheMenu)
{
    ScopedMemoryDefaults defaults;
    X11KeyGrab other('1', XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT);
    ASSERT_TRUE(other.grabbed()) << "Meta+Shift+1 is held by someone else already";
    QtAppChrome chrome;
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isTrayAvailable(); }, 5000))
        << "no tray host on the test display";
    QuillshotApp app({.chrome = chrome, .trace = {}});
    app.showScene();
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isStatusItemShown(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.statusItemGeometry().isValid(); }, 5000));

    QMenu* menu = app.menuBarView()->menu();
    for (int attempt = 0; attempt < 5 && !menu->isVisible(); ++attempt) {
        ASSERT_TRUE(Xdotool::clickAt(chrome.statusItemGeometry().center()));
        (void)QTest::qWaitFor([&] { return menu->isVisible(); }, 1000);
    }
    ASSERT_TRUE(menu->isVisible());
    QStringList titles;
    for (QAction* action : menu->actions()) {
        titles.append(action->text());
    }
    menu->hide();
    EXPECT_TRUE(
        titles.contains(QStringLiteral("Capture Region  Meta+Shift+1 \u2014 in use by another program")))
        << titles.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(titles.contains(QStringLiteral("Record Region  Meta+Shift+R"))) << "the others work";
}

// The other program lets go of the keys while the app runs: within a few seconds the app holds
// them and the mark is gone from the menu.
TEST(TrayScreenTest, AShortcutAnotherProgramLetsGoOfWorksAgain)
{
    ScopedMemoryDefaults defaults;
    std::optional<X11KeyGrab> other(std::in_place, '1', XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT);
    ASSERT_TRUE(other->grabbed()) << "Meta+Shift+1 is held by someone else already";
    QtAppChrome chrome;
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isTrayAvailable(); }, 5000))
        << "no tray host on the test display";
    QuillshotApp app({.chrome = chrome, .trace = {}});
    app.showScene();
    GlobalShortcutRegistrar& registrar = app.hotkeyService().shortcutRegistrar();
    const QString name = QStringLiteral("captureMain");
    ASSERT_TRUE(registrar.isInUse(name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.isStatusItemShown(); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return chrome.statusItemGeometry().isValid(); }, 5000));
    QMenu* menu = app.menuBarView()->menu();
    const auto menuTitles = [&] {
        QStringList titles;
        for (QAction* action : menu->actions()) {
            titles.append(action->text());
        }
        return titles;
    };
    EXPECT_TRUE(menuTitles().contains(
        QStringLiteral("Capture Region  Meta+Shift+1 \u2014 in use by another program")));

    other.reset();
    // Without the menu: the timed retry takes the keys.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !registrar.isInUse(name); },
                                3 * int(GlobalShortcutRegistrar::heldRetryInterval.count())));
    EXPECT_FALSE(X11KeyGrab::isFree('1', XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT)) << "the app holds the keys";

    for (int attempt = 0; attempt < 5 && !menu->isVisible(); ++attempt) {
        ASSERT_TRUE(Xdotool::clickAt(chrome.statusItemGeometry().center()));
        (void)QTest::qWaitFor([&] { return menu->isVisible(); }, 1000);
    }
    ASSERT_TRUE(menu->isVisible());
    const QStringList titles = menuTitles();
    menu->hide();
    EXPECT_TRUE(titles.contains(QStringLiteral("Capture Region  Meta+Shift+1 then 1")))
        << titles.join(QStringLiteral(" | ")).toStdString();
}

} // namespace
