#pragma once

#include <QRect>
#include <QStringList>

// A window on an X display as another client reads it, through xwininfo.
namespace Xwininfo {
// What xwininfo printed with the arguments on the display, line by line; empty when it failed.
QStringList lines(const QStringList& arguments, const QString& display);
// The window's client area on screen: xwininfo's "-name" with its title or "-id" with its X id as
// the window. Empty when xwininfo knows no such window. Under openbox `xdotool getwindowgeometry`
// adds the window's place in its frame twice, so a grab of that area takes in the frame's edge.
QRect clientArea(const QStringList& window, const QString& display);
} // namespace Xwininfo
