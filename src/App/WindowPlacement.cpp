/*
 * Computes where the app's own windows and bars go from a frame size and a visible rectangle,
 * working on each axis separately with centring and, where needed, clamping. It can also test
 * whether a frame shows enough of itself on some screen area, and it brings a window to the front.
 */
#include "App/WindowPlacement.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Half points round away from zero.
int roundedOrigin(double value) {
    return static_cast<int>(std::round(value));
}

// Gives the origin on one axis: centred, then clamped into [visibleStart, visibleStart +
// visibleLength - length]. Example: length 300 in a span starting at 0 of length 1000 gives 350. A
// frame at least as long as the span starts at its start.
int keptInside(int length, int visibleStart, int visibleLength) {
    if (length >= visibleLength) {
        return visibleStart;
    }
    const double centred = visibleStart + visibleLength / 2.0 - length / 2.0;
    return roundedOrigin(
        std::min(std::max(double(visibleStart), centred), double(visibleStart + visibleLength - length)));
}

} // namespace

QRect WindowPlacement::centeredFrame(const QSize& frameSize, const QRect& visible) {
    return {QPoint(keptInside(frameSize.width(), visible.x(), visible.width()),
                   keptInside(frameSize.height(), visible.y(), visible.height())),
            frameSize};
}

QRect WindowPlacement::centeredIgnoringBounds(const QSize& frameSize, const QRect& visible) {
    return {QPoint(roundedOrigin(visible.x() + visible.width() / 2.0 - frameSize.width() / 2.0),
                   roundedOrigin(visible.y() + visible.height() / 2.0 - frameSize.height() / 2.0)),
            frameSize};
}

QRect WindowPlacement::barFrameBeside(const QRect& area, const QSize& barSize, int gap, const QRect& visible)
{
    // QRect's bottom() is the last row inside the rectangle, so the row just below the area is
    // bottom() + 1, and below fits when its end is within visible.bottom() + 1.
    const int above = area.top() - gap - barSize.height();
    const int below = area.bottom() + 1 + gap;
    // This is the fallback when the bar fits neither above nor below the area.
    int top = area.top() + gap;
    if (above >= visible.top()) {
        top = above;
    } else if (below + barSize.height() <= visible.bottom() + 1) {
        top = below;
    }
    const int left = roundedOrigin(area.left() + area.width() / 2.0 - barSize.width() / 2.0);
    const auto keep = [](int origin, int length, int start, int visibleLength) {
        // The clamp to the start is applied last, so a bar longer than the visible span sits at
        // the span's start.
        return std::max(start, std::min(origin, start + visibleLength - length));
    };
    return {QPoint(keep(left, barSize.width(), visible.left(), visible.width()),
                   keep(top, barSize.height(), visible.top(), visible.height())),
            barSize};
}

bool WindowPlacement::showsEnoughOf(const QRect& frame, const QList<QRect>& visibleAreas) {
    return std::any_of(visibleAreas.begin(), visibleAreas.end(), [&](const QRect& area) {
        const QRect shown = frame.intersected(area);
        // The minimum is checked on each area alone: a frame split across two screens with too
        // little on either one does not count.
        return shown.width() >= 100 && shown.height() >= 50;
    });
}

void WindowPlacement::bringToFront(QWidget* window) {
    if (!window) {
        return;
    }
    if (window->isMinimized()) {
        // showNormal restores a minimized window, which show alone would leave minimized.
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}
