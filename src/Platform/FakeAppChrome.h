/*
 * Stands in for the desktop shell in tests. Each override stores what it is given in public
 * fields, counters record policy changes and status-menu openings, and trayAvailable decides
 * whether a tray exists.
 */
#pragma once

#include "Platform/AppChrome.h"

#include <QPointer>

#include <QMenu>

// Records what the app asked of the desktop; the tray host is there or not as a test says.
class FakeAppChrome final : public AppChrome {
    Q_OBJECT
public:
    using AppChrome::AppChrome;

    ActivationPolicy activationPolicy() const override { return m_policy; }
    void setActivationPolicy(ActivationPolicy policy) override
    {
        m_policy = policy;
        // Counts every call, even one that sets the current policy again.
        ++policyChanges;
    }
    bool isTrayAvailable() const override { return trayAvailable; }
    void showStatusItem(const QIcon& icon, const QString& toolTip, QMenu* menu) override
    {
        statusIcon = icon;
        statusToolTip = toolTip;
        statusMenu = menu;
        // Nothing here clears the flag once it is set.
        shown = true;
    }
    void setStatusIcon(const QIcon& icon) override { statusIcon = icon; }
    bool isStatusItemShown() const override { return shown; }
    void openStatusMenu() override { ++statusMenuOpenings; }

    bool trayAvailable = true;
    bool shown = false;
    int policyChanges = 0;
    int statusMenuOpenings = 0;
    QIcon statusIcon;
    QString statusToolTip;
    // QPointer goes null if the menu is destroyed, so a test can check whether the menu outlived
    // the call.
    QPointer<QMenu> statusMenu;

private:
    // Accessory until the app sets a policy.
    ActivationPolicy m_policy = ActivationPolicy::accessory;
};
