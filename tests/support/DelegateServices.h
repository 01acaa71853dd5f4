/*
 * Points AppDelegate's static service references at this object's in-memory services for its
 * lifetime. The destructor puts back the pointers that were there before, so a second instance
 * made while one is alive restores the first instance's services when it ends.
 */
#pragma once

#include "App/AppDelegate.h"
#include "Models/AppSettings.h"
#include "Platform/FakeAppChrome.h"
#include "Services/AccountSessionService.h"
#include "Services/DeviceService.h"
#include "Services/PermissionService.h"
#include "Services/SyncService.h"
#include "Services/UpdaterService.h"
#include "Services/VeldaneAccountBridge.h"
#include "support/TestDefaults.h"

// The services the delegate reaches through its static references, in memory, published for
// the life of this object and withdrawn afterwards.
class DelegateServices {
public:
    // m_defaults is declared above the services, so its scoped in-memory defaults exist before
    // settings and the others are constructed, and they are torn down after them.
    explicit DelegateServices(QVariantMap defaults = {})
        : m_defaults(std::move(defaults)) {
        // Aggregate initialisation is positional, so this list must follow the field order of
        // m_saved.
        m_saved = {AppDelegate::sharedSettings,
                   AppDelegate::sharedPermissionService,
                   AppDelegate::sharedAccountSessionService,
                   AppDelegate::sharedVeldaneAccountBridge,
                   AppDelegate::sharedSyncService,
                   AppDelegate::sharedUpdaterService};
        AppDelegate::sharedSettings = &settings;
        AppDelegate::sharedPermissionService = &permissionService;
        AppDelegate::sharedAccountSessionService = &accountSessionService;
        AppDelegate::sharedVeldaneAccountBridge = &bridge;
        AppDelegate::sharedSyncService = &syncService;
        AppDelegate::sharedUpdaterService = &updaterService;
    }
    ~DelegateServices() {
        // The destructor body runs before the members are destroyed, so the statics never point at
        // destroyed services.
        AppDelegate::sharedSettings = m_saved.settings;
        AppDelegate::sharedPermissionService = m_saved.permissionService;
        AppDelegate::sharedAccountSessionService = m_saved.accountSessionService;
        AppDelegate::sharedVeldaneAccountBridge = m_saved.bridge;
        AppDelegate::sharedSyncService = m_saved.syncService;
        AppDelegate::sharedUpdaterService = m_saved.updaterService;
    }
    // The destructor of a copy would restore the saved pointers a second time.
    DelegateServices(const DelegateServices&) = delete;
    DelegateServices& operator=(const DelegateServices&) = delete;

    SettingsStore& defaults() const { return m_defaults.store(); }

private:
    ScopedMemoryDefaults m_defaults;

public:
    AppSettings settings;
    PermissionService permissionService;
    AccountSessionService accountSessionService;
    VeldaneAccountBridge bridge;
    DeviceService deviceService;
    // Declared after accountSessionService and deviceService because it takes them at
    // construction.
    SyncService syncService{accountSessionService, deviceService};
    FakeAppChrome chrome;
    // chrome is declared earlier for the same reason; the callback ignores both strings.
    UpdaterService updaterService{chrome, nullptr, [](const QString&, const QString&) {}};

private:
    struct {
        AppSettings* settings;
        PermissionService* permissionService;
        AccountSessionService* accountSessionService;
        VeldaneAccountBridge* bridge;
        SyncService* syncService;
        UpdaterService* updaterService;
    } m_saved;
};
