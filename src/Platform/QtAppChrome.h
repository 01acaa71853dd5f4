#pragma once

#include "Platform/AppChrome.h"

#include <QRect>

#include <memory>

class QSystemTrayIcon;
class QWidget;
class X11TrayHostWatcher;

// The tray item through QSystemTrayIcon. The icon is always made and shown: Qt docks it as soon
// as a tray host appears and again after the host restarts. While there is none (a desktop
// without a panel, or the panel not up yet at login) a small window offers the same menu, and it
// closes once a host is there.
class QtAppChrome final : public AppChrome {
    Q_OBJECT
public:
    explicit QtAppChrome(QObject* parent = nullptr);
    ~QtAppChrome() override;

    ActivationPolicy activationPolicy() const override { return m_policy; }
    void setActivationPolicy(ActivationPolicy policy) override { m_policy = policy; }
    bool isTrayAvailable() const override;
    void showStatusItem(const QIcon& icon, const QString& toolTip, QMenu* menu) override;
    void setStatusIcon(const QIcon& icon) override;
    bool isStatusItemShown() const override;
    void openStatusMenu() override;
    // Where the tray icon is on screen; empty without one or when the host doesn't say.
    QRect statusItemGeometry() const;

    // A launch at login: no window stands in for the tray item while waiting for the panel.
    // Opening the menu (a reopen) still shows it. Set before showStatusItem.
    void setQuietStart(bool quiet) { m_quietStart = quiet; }
    QWidget* fallbackWindow() const { return m_fallbackWindow.get(); }

private:
    void showFallbackWindow();
    void trayHostChanged(bool present);

    ActivationPolicy m_policy = ActivationPolicy::accessory;
    bool m_quietStart = false;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<X11TrayHostWatcher> m_trayWatcher;
    std::unique_ptr<QWidget> m_fallbackWindow;
    QIcon m_icon;
    QString m_toolTip;
    QMenu* m_statusMenu = nullptr;
};
