#include "App/WindowPlacement.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace {

// Half points round away from zero.
int roundedOrigin(double value) {
    return static_cast<int>(std::round(value));
}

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

bool WindowPlacement::showsEnoughOf(const QRect& frame, const QList<QRect>& visibleAreas) {
    return std::any_of(visibleAreas.begin(), visibleAreas.end(), [&](const QRect& area) {
        const QRect shown = frame.intersected(area);
        return shown.width() >= 100 && shown.height() >= 50;
    });
}

void WindowPlacement::bringToFront(QWidget* window) {
    if (!window) {
        return;
    }
    if (window->isMinimized()) {
        window->showNormal();
    } else {
        window->show();
    }
    window->raise();
    window->activateWindow();
}
