#pragma once

#include "Views/SettingsPane.h"

#include <QWidget>

class AccountSessionService;
class AppSettings;
class PermissionService;
class SyncService;
class UpdaterService;
class VeldaneAccountBridge;

// The content of one settings tab. The panes are still empty.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    struct Services {
        AppSettings* settings = nullptr;
        PermissionService* permissionService = nullptr;
        AccountSessionService* accountSessionService = nullptr;
        VeldaneAccountBridge* veldaneAccountBridge = nullptr;
        SyncService* syncService = nullptr;
        UpdaterService* updaterService = nullptr;
    };

    SettingsView(SettingsPane pane, Services services, QWidget* parent = nullptr);

    SettingsPane pane() const { return m_pane; }
    QSize sizeHint() const override;

private:
    SettingsPane m_pane;
    Services m_services;
};
