#pragma once

#include "Platform/ScrollInput.h"

#include <QList>

// Records what a scrolling capture asks of the input; tests move the pointer and play the
// user's wheel through the public fields and userScrolls().
class FakeScrollInput final : public ScrollInput {
public:
    bool isTrusted() override { return trusted; }
    std::optional<QPointF> pointerLocation() override { return pointer; }
    void warpPointer(const QPointF& location) override;
    bool postWheelClicks(int clicks) override;
    bool startUserScrollMonitor(std::function<void()> onUserScroll) override;
    void stopUserScrollMonitor() override;

    // A wheel movement of the user while a monitor is installed.
    void userScrolls();
    bool isMonitoring() const { return static_cast<bool>(m_onUserScroll); }

    bool trusted = true;
    bool monitorAvailable = true;
    bool postingWorks = true;
    std::optional<QPointF> pointer = QPointF(0, 0);
    QList<QPointF> warps;
    QList<int> postedClicks;
    // Runs after each posted step, e.g. to scroll a fake page.
    std::function<void(int clicks)> onPost;

private:
    std::function<void()> m_onUserScroll;
};
