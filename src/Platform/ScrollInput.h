#pragma once

#include <QPointF>

#include <functional>
#include <optional>

// Synthetic scrolling for a scrolling capture: wheel clicks sent as if from the mouse, the
// pointer moved and read, and a watch on wheel input that did not come from us. Coordinates are
// Qt's global points. Main thread only.
class ScrollInput {
public:
    virtual ~ScrollInput() = default;

    // Synthetic input is possible (on X11: the XTEST extension is there).
    virtual bool isTrusted() = 0;

    // None when the pointer's place cannot be read.
    virtual std::optional<QPointF> pointerLocation() = 0;
    virtual void warpPointer(const QPointF& location) = 0;

    // Wheel clicks that scroll content towards its later part (negative: back towards its
    // start), delivered to the window under the pointer. X11 wheels move in whole clicks. False
    // when nothing could be sent.
    virtual bool postWheelClicks(int clicks) = 0;

    // Calls onUserScroll (on the main thread) for every wheel movement this object did not
    // post. False when wheel input cannot be watched. One watch at a time.
    virtual bool startUserScrollMonitor(std::function<void()> onUserScroll) = 0;
    virtual void stopUserScrollMonitor() = 0;
};
