#pragma once

#include <QPoint>
#include <QRect>
#include <QStringList>

// Input as a user gives it, through xdotool on the shared test display.
namespace Xdotool {
// Runs xdotool with the arguments; true when it succeeded.
bool run(const QStringList& arguments);
// What xdotool printed, trimmed; empty when it failed.
QString output(const QStringList& arguments);
// Moves the pointer to the point and clicks the left button there.
bool clickAt(const QPoint& point);
// The client area on screen of a window, by `xdotool getwindowgeometry --shell`; empty when xdotool
// knows no such window.
QRect windowGeometry(const QString& windowId);
// The same for the first visible window whose name matches the pattern.
QRect visibleWindowGeometry(const QString& namePattern);
} // namespace Xdotool
