#pragma once

class QWidget;

// What the window manager is asked to do with a floating panel of ours that it manages (EWMH):
// keep it above other windows, show it on every desktop, and leave it out of the taskbar and the
// pager. Off X11 nothing happens.
namespace WindowManagerHints {
// Call before the window is first shown: the window manager reads these when it maps a window.
void keepAboveOnEveryDesktop(QWidget* window);
} // namespace WindowManagerHints
