#pragma once

#include <QPoint>
#include <QRect>

#include <functional>

// A scrolling capture begun as a user begins it, on the shared test display: the capture
// shortcut, "2", a drag over the area, Start.
namespace ScrollCaptureStart {
// Returns where Start was clicked, or a null point, with a test failure saying which step never
// came. justBeforeStart runs once the bar is up, just before the click.
QPoint begin(const QRect& area, const std::function<void()>& justBeforeStart = {});
} // namespace ScrollCaptureStart
