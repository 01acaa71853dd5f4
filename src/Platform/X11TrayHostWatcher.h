#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

struct xcb_connection_t;

// Tells when a tray host (a panel's notification area) appears or goes away on the X display: the
// owner of the _NET_SYSTEM_TRAY_S<screen> selection, watched through XFixes on Qt's own connection.
// At login the app often starts before the panel, and a panel may restart at any time. Without an
// X11 display it watches nothing. Main thread only.
class X11TrayHostWatcher final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11TrayHostWatcher(QObject* parent = nullptr);
    ~X11TrayHostWatcher() override;

    bool isWatching() const { return m_selection != 0; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

Q_SIGNALS:
    void hostChanged(bool present);

private:
    xcb_connection_t* m_connection = nullptr;
    quint32 m_selection = 0;
    quint8 m_selectionNotifyEvent = 0;
};
