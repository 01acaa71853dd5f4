#pragma once

#include "Platform/X11DisplayServer.h"
#include "support/AppProcess.h"
#include "support/TestEnvironment.h"
#include "support/TrayWindows.h"
#include "support/Xdotool.h"

#include <QElapsedTimer>
#include <QTest>

#include <optional>

// A user opening the real app's tray menu on the test display with a click on its docked icon.
namespace TrayMenu {

struct Opening {
    // Whether the app's icon docked in the tray at all.
    bool docked = false;
    // The trace's "menu shown: …" line, listing the items; empty when the menu never opened.
    QString line;
    // From the click that opened the menu to the menu being shown; -1 when it never opened.
    qint64 afterMs = -1;
    // Whether the popup took the keyboard, so keys sent next reach the menu.
    bool holdsKeyboard = false;

    bool opened() const { return afterMs >= 0; }
};

// Clicks the tray icon until a new menu shows. The tray host may still be moving the item into its
// slot, so a click that opens nothing is tried again, at the icon's place as read anew.
inline Opening open(AppProcess& app)
{
    Opening opening;
    const QString display = TestEnvironment::x11Display();
    std::optional<QPoint> icon;
    opening.docked =
        QTest::qWaitFor([&] { return (icon = TrayWindows::appIconCenter(display)).has_value(); }, 10000);
    if (!opening.docked) {
        return opening;
    }
    const auto menuLines = [&] { return app.traceLines().filter(QStringLiteral("menu shown: ")); };
    const qsizetype before = menuLines().size();
    QElapsedTimer clicked;
    for (int attempt = 0; attempt < 5 && !opening.opened(); ++attempt) {
        clicked.start();
        Xdotool::clickAt(*icon);
        if (QTest::qWaitFor([&] { return menuLines().size() > before; }, 2000)) {
            opening.afterMs = clicked.elapsed();
        } else {
            icon = TrayWindows::appIconCenter(display).value_or(*icon);
        }
    }
    if (!opening.opened()) {
        return opening;
    }
    opening.line = menuLines().last();
    // The line comes as the menu is about to show; the popup maps and grabs the keyboard after it.
    // The probe below holds the keyboard itself for a moment, and a grab of the popup's that falls
    // in that moment fails for good, leaving the menu deaf to keys: it starts once the popup has
    // had its turn.
    QTest::qWait(150);
    opening.holdsKeyboard =
        QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 3000);
    return opening;
}

} // namespace TrayMenu
