#pragma once

#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/TrayWindows.h"
#include "support/Xdotool.h"

#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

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
        const QString display = qEnvironmentVariable("DISPLAY");
        std::optional<QPoint> icon;
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return (icon = TrayWindows::appIconCenter(display)).has_value(); }, 10000))
            << "the tray icon never docked";
        if (!icon) {
            return {};
        }
        const qsizetype before = menuLines().size();
        for (int attempt = 0; attempt < 3 && menuLines().size() == before; ++attempt) {
            Xdotool::clickAt(*icon);
            (void)QTest::qWaitFor([&] { return menuLines().size() > before; }, 2000);
        }
        const QStringList lines = menuLines();
        EXPECT_GT(lines.size(), before) << "the tray menu never opened";
        // The popup takes the keyboard once it is mapped.
        EXPECT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
        return lines.isEmpty() ? QString() : lines.last();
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
    QStringList menuLines()
    {
        QStringList lines;
        for (const QString& line : m_app.traceLines()) {
            if (line.contains(QStringLiteral("menu shown: "))) {
                lines.append(line);
            }
        }
        return lines;
    }

    AppProcess& m_app;
};
