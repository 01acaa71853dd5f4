#pragma once

#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>

// A user reaching the real app's settings window on the test display: the tray icon's menu,
// "Settings…", keys to move between tabs and controls. Failures are reported through gtest.
class SettingsWindowDriver {
public:
    explicit SettingsWindowDriver(AppProcess& app)
        : m_app(app)
    {
    }

    static bool key(const QString& keys)
    {
        return Xdotool::run({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
    }
    static bool activate(const QString& title)
    {
        return Xdotool::run({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--name"), title, QStringLiteral("windowactivate"),
                             QStringLiteral("--sync")});
    }

    // The menu's items as the trace lists them after a click on the tray icon.
    QString openTrayMenu()
    {
        const TrayMenu::Opening opening = TrayMenu::open(m_app);
        EXPECT_TRUE(opening.docked) << "the tray icon never docked";
        if (!opening.docked) {
            return {};
        }
        EXPECT_TRUE(opening.opened()) << "the tray menu never opened";
        // The popup takes the keyboard once it is mapped.
        EXPECT_TRUE(opening.holdsKeyboard);
        return opening.line;
    }

    // Tray → "Settings…", the third item from the bottom ("Quit Quillshot", "Check for Updates…");
    // the window opens at General with the tab bar focused.
    void openSettings()
    {
        const QString menu = openTrayMenu();
        ASSERT_TRUE(menu.contains(QStringLiteral("Settings…"))) << menu.toStdString();
        ASSERT_TRUE(key(QStringLiteral("Up")) && key(QStringLiteral("Up")) && key(QStringLiteral("Up")) &&
                    key(QStringLiteral("Return")));
        ASSERT_TRUE(m_app.waitForTrace(QStringLiteral("settings window"), 5000));
        ASSERT_TRUE(
            QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("^General$")); }, 5000));
        ASSERT_TRUE(activate(QStringLiteral("^General$")));
    }

    // Moves `steps` tabs on (Ctrl+Tab), or back for a negative count (Ctrl+Shift+Tab), and waits
    // for the window to take the tab's title. From inside a pane each step focuses the next pane's
    // first control; passing Hotkeys that way would record the keys as a shortcut.
    static void switchTab(int steps, const QString& title)
    {
        for (int step = 0; step < std::abs(steps); ++step) {
            ASSERT_TRUE(key(steps > 0 ? QStringLiteral("ctrl+Tab") : QStringLiteral("ctrl+shift+Tab")));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return AppFiles::isWindowVisible(QLatin1Char('^') + title + QLatin1Char('$')); }, 5000))
            << title.toStdString();
    }

private:
    AppProcess& m_app;
};
