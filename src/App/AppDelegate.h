#pragma once

#include <QObject>

class AccountSessionService;
class AppSettings;
class DeviceService;
class HotkeyService;
class PermissionService;
class SyncService;
class UpdaterService;
class VeldaneAccountBridge;

// Receives the application's launch, reopen and URL callbacks. Desktop-facing code (launch
// routing, URL handling, window hosting) reaches the services only through the static
// references below, which the last step of start-up fills and nothing ever clears.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);

    static inline AppSettings* sharedSettings = nullptr;
    static inline PermissionService* sharedPermissionService = nullptr;
    static inline AccountSessionService* sharedAccountSessionService = nullptr;
    static inline VeldaneAccountBridge* sharedVeldaneAccountBridge = nullptr;
    static inline HotkeyService* sharedHotkeyService = nullptr;
    static inline DeviceService* sharedDeviceService = nullptr;
    static inline SyncService* sharedSyncService = nullptr;
    static inline UpdaterService* sharedUpdaterService = nullptr;
};
