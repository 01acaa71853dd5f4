#pragma once

#include <QIcon>
#include <QObject>

class QMenu;

// How the app appears to the desktop: its tray item and whether it acts as a regular
// application. On Linux "regular" only means our windows show in the taskbar; there is no dock
// icon to switch.
class AppChrome : public QObject {
    Q_OBJECT
public:
    enum class ActivationPolicy { accessory, regular };

    using QObject::QObject;

    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;

    // Whether a tray host (StatusNotifier or XEmbed) runs on this desktop right now.
    virtual bool isTrayAvailable() const = 0;
    // Shows the status item with the given menu; without a tray host the same menu is offered
    // in a small window so the app is never unreachable. The menu stays owned by the caller.
    virtual void showStatusItem(const QIcon& icon, const QString& toolTip, QMenu* menu) = 0;
    virtual void setStatusIcon(const QIcon& icon) = 0;
    virtual bool isStatusItemShown() const = 0;
    // Opens the status item's menu as a click would; without a tray host, brings the menu's
    // window forward. Does nothing before the item is shown.
    virtual void openStatusMenu() = 0;
};
