#pragma once

#include <QObject>

#include <functional>
#include <memory>

class AccountSessionService;
class AppChrome;
class AppDelegate;
class AppSettings;
class CaptureService;
class CloudMappingStore;
class DeviceService;
class FileService;
class HotkeyService;
class MenuBarLabel;
class MenuBarView;
class OverlayService;
class PermissionService;
class QNetworkAccessManager;
class RecordingService;
class ScrollCaptureService;
class SavedElsewhereNotice;
class SettingsTroubleNotice;
class SyncOutbox;
class SyncService;
class UpdaterService;
class VeldaneAccountBridge;

// The application object: builds every long-lived service once, in a fixed order, wires them
// to each other and keeps them for the life of the process. Main thread only.
class QuillshotApp : public QObject {
    Q_OBJECT
public:
    struct Environment {
        AppChrome& chrome;
        // Hears the name of each start-up step as it runs (tests hold the order with it).
        std::function<void(const char* step)> trace;
    };

    explicit QuillshotApp(Environment environment, QObject* parent = nullptr);
    ~QuillshotApp() override;

    // Shows the tray item with its menu.
    void showScene();

    AppDelegate& appDelegate() const { return *m_appDelegate; }
    AppSettings& settings() const { return *m_settings; }
    PermissionService& permissionService() const { return *m_permissionService; }
    FileService& fileService() const { return *m_fileService; }
    CaptureService& captureService() const { return *m_captureService; }
    OverlayService& overlayService() const { return *m_overlayService; }
    ScrollCaptureService& scrollCaptureService() const { return *m_scrollCaptureService; }
    RecordingService& recordingService() const { return *m_recordingService; }
    HotkeyService& hotkeyService() const { return *m_hotkeyService; }
    DeviceService& deviceService() const { return *m_deviceService; }
    AccountSessionService& accountSessionService() const { return *m_accountSessionService; }
    VeldaneAccountBridge& veldaneAccountBridge() const { return *m_veldaneAccountBridge; }
    SyncService& syncService() const { return *m_syncService; }
    UpdaterService& updaterService() const { return *m_updaterService; }
    CloudMappingStore& cloudMappingStore() const { return *m_cloudMappingStore; }
    MenuBarView* menuBarView() const { return m_menuBarView.get(); }

private:
    void step(const char* name) const;

    Environment m_environment;
    // Declared in start-up order, so they are destroyed in reverse: no service outlives one
    // it refers to.
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<SettingsTroubleNotice> m_settingsTroubleNotice;
    std::unique_ptr<SavedElsewhereNotice> m_savedElsewhereNotice;
    std::unique_ptr<PermissionService> m_permissionService;
    std::unique_ptr<FileService> m_fileService;
    std::unique_ptr<DeviceService> m_deviceService;
    std::unique_ptr<AccountSessionService> m_accountSessionService;
    std::unique_ptr<VeldaneAccountBridge> m_veldaneAccountBridge;
    std::unique_ptr<SyncService> m_syncService;
    std::unique_ptr<CloudMappingStore> m_cloudMappingStore;
    std::unique_ptr<SyncOutbox> m_syncOutbox;
    std::unique_ptr<UpdaterService> m_updaterService;
    std::unique_ptr<CaptureService> m_captureService;
    std::unique_ptr<OverlayService> m_overlayService;
    std::unique_ptr<ScrollCaptureService> m_scrollCaptureService;
    std::unique_ptr<RecordingService> m_recordingService;
    std::unique_ptr<HotkeyService> m_hotkeyService;
    std::unique_ptr<MenuBarView> m_menuBarView;
    std::unique_ptr<MenuBarLabel> m_menuBarLabel;
};
