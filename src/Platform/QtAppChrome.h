#pragma once

#include "Platform/AppChrome.h"

#include <QRect>

#include <memory>

class QSystemTrayIcon;
class QWidget;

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

private:
    void showFallbackWindow(const QIcon& icon, const QString& toolTip, QMenu* menu);

    ActivationPolicy m_policy = ActivationPolicy::accessory;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    std::unique_ptr<QWidget> m_fallbackWindow;
    QMenu* m_statusMenu = nullptr;
};
