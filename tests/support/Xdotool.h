#pragma once

#include <QPoint>
#include <QStringList>

// Input as a user gives it, through xdotool on the shared test display.
namespace Xdotool {
// Runs xdotool with the arguments; true when it succeeded.
bool run(const QStringList& arguments);
// Moves the pointer to the point and clicks the left button there.
bool clickAt(const QPoint& point);
} // namespace Xdotool
