#pragma once

#include "Platform/ScrollInput.h"

#include <QAbstractNativeEventFilter>

#include <memory>

struct xcb_connection_t;

// Wheel clicks through XTEST on Qt's own X connection, and a watch on XInput2 raw button events
// of the root window. Raw events reach us whatever window has the pointer; ours are the ones
// from the XTEST pointer device while clicks we posted are still unaccounted for, so a user
// scrolling at the same time is still seen (and xdotool's clicks count as the user's).
class X11ScrollInput final : public ScrollInput, private QAbstractNativeEventFilter {
public:
    X11ScrollInput();
    ~X11ScrollInput() override;

    bool isTrusted() override;
    std::optional<QPointF> pointerLocation() override;
    void warpPointer(const QPointF& location) override;
    bool postWheelClicks(int clicks) override;
    bool startUserScrollMonitor(std::function<void()> onUserScroll) override;
    void stopUserScrollMonitor() override;

private:
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;
    bool selectRawButtons(bool on);
    int xtestPointerDevice();

    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    int m_xinputOpcode = -1;
    int m_xtestDevice = -1;
    int m_pendingOwnClicks = 0;
    bool m_filterInstalled = false;
    std::function<void()> m_onUserScroll;
};
