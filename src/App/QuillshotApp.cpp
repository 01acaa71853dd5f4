#include "App/QuillshotApp.h"

#include "App/AppDelegate.h"
#include "App/SavedElsewhereNotice.h"
#include "App/SettingsTroubleNotice.h"
#include "Models/AppSettings.h"
#include "Platform/AppChrome.h"
#include "Platform/PlatformLog.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/CaptureService.h"
#include "Services/CloudMappingStore.h"
#include "Services/CrashCapture.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/DiagnosticUploader.h"
#include "Services/FileService.h"
#include "Services/HotkeyService.h"
#include "Services/NetworkReachabilityService.h"
#include "Services/OverlayService.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Services/SavedElsewhere.h"
#include "Services/ScrollCaptureService.h"
#include "Services/SyncOutbox.h"
#include "Services/SyncService.h"
#include "Services/UpdaterService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/Constants.h"
#include "Utilities/LeftoverFiles.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/ErrorFirehoseClient.h"
#include "VeldaneAccount/GeoProbeClient.h"
#include "VeldaneAccount/VeldaneInstallMetrics.h"
#include "Views/LibraryWindowController.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/MenuBarLabel.h"
#include "Views/MenuBarView.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

QuillshotApp::QuillshotApp(Environment environment, QObject* parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    // Only local work happens here; every network request is started as a task that runs once
    // the event loop turns, so the tray item never waits for the network.
    m_appDelegate = std::make_unique<AppDelegate>(m_environment.chrome);
    MarkupEditorController::shared().setAppChrome(&m_environment.chrome);
    LibraryWindowController::shared().setAppChrome(&m_environment.chrome);
    step("appDelegate");

    CrashCapture::install();
    // Platform code (keyring, network information) reports into the same log.
    PlatformLog::setSink([](const QString& message) { DiagnosticLog::warn(message); });
    step("crashCapture");

    const QString osVersion = PlatformInfo::operatingSystemVersion();
    DiagnosticLog::info(QStringLiteral("[App] Launch version=%1 build=%2 os=%3")
                            .arg(Constants::version(), Constants::build(), osVersion));
    step("osVersion");

    m_network = std::make_unique<QNetworkAccessManager>();
    const QUrl identityURL = ServiceEndpoints::identityService();
    ErrorFirehoseClient::shared().configure({
        .appSlug = QStringLiteral("quillshot"),
        .platform = PlatformInfo::platformName(),
        .appVersion = Constants::version(),
        .osVersion = osVersion,
        .installID = VeldaneInstallMetrics(QStringLiteral("quillshot")).installID(),
        .identityURL = identityURL,
        .network = m_network.get(),
    });
    ErrorFirehoseClient::shared().start();
    step("errorReports");

    QTimer::singleShot(0, this, [network = QPointer(m_network.get()), identityURL] {
        if (network) {
            GeoProbeClient::probe(network, identityURL);
        }
    });
    step("regionProbe");

    Analytics::setup(m_network.get());
    Analytics::track(QStringLiteral("app_relaunched"));
    // Finishes after start-up, on its own.
    Analytics::emitAppFirstOpenedIfNeeded();
    step("analytics");

    m_settings = std::make_unique<AppSettings>();
    // A settings file that was set aside, or settings that can't be saved, are told once the event
    // loop turns; later trouble as it comes.
    m_settingsTroubleNotice = std::make_unique<SettingsTroubleNotice>(UserDefaults::standard());
    // Where the last quit put captures their folder could not take: said once. The hidden files of
    // the same images that a disk left unfinished are never put back, however many starts pass
    // before they are old enough to go.
    QList<SavedElsewhere::Entry> savedElsewhere = SavedElsewhere::take();
    const QStringList savedAgain = SavedElsewhere::abandonedParts();
    LeftoverFiles::removeInBackground(LeftoverFiles::foldersOf(*m_settings),
                                      QSet<QString>(savedAgain.begin(), savedAgain.end()));
    m_savedElsewhereNotice = std::make_unique<SavedElsewhereNotice>(std::move(savedElsewhere));
    LeftoverFiles::salvageRecordingsInBackground(LeftoverFiles::recordingFoldersOf(*m_settings));
    LeftoverFiles::removeDownloadsInBackground(SyncService::downloadsFolder());
    step("settings");
    m_permissionService = std::make_unique<PermissionService>();
    step("permissionService");
    m_fileService = std::make_unique<FileService>();
    step("fileService");
    m_deviceService = std::make_unique<DeviceService>();
    m_deviceService->migrateDeviceIDFromUserDefaultsIfNeeded();
    step("deviceService");
    m_accountSessionService = std::make_unique<AccountSessionService>();
    step("accountSessionService");
    m_veldaneAccountBridge = std::make_unique<VeldaneAccountBridge>(
        VeldaneAccountBridge::Dependencies{.chrome = &m_environment.chrome, .network = m_network.get()});
    m_accountSessionService->attach(m_veldaneAccountBridge.get());
    step("veldaneAccountBridge");
    m_syncService = std::make_unique<SyncService>(*m_accountSessionService, *m_deviceService);
    step("syncService");
    m_cloudMappingStore = std::make_unique<CloudMappingStore>();
    m_syncService->cloudMappingStore = m_cloudMappingStore.get();
    step("cloudMappingStore");
    m_syncOutbox = std::make_unique<SyncOutbox>();
    m_syncService->outbox = m_syncOutbox.get();
    step("syncOutbox");
    m_syncService->appSettings = m_settings.get();
    step("syncSettings");
    m_updaterService =
        std::make_unique<UpdaterService>(m_environment.chrome, UpdaterService::defaultChecker());
    step("updaterService");
    m_captureService = std::make_unique<CaptureService>(*m_settings);
    step("captureService");
    m_overlayService = std::make_unique<OverlayService>();
    step("overlayService");
    m_scrollCaptureService =
        std::make_unique<ScrollCaptureService>(*m_captureService, *m_fileService, *m_settings);
    step("scrollCaptureService");
    m_recordingService = std::make_unique<RecordingService>(*m_settings, *m_permissionService);
    step("recordingService");
    m_hotkeyService = std::make_unique<HotkeyService>(*m_captureService, *m_overlayService,
                                                      *m_scrollCaptureService, *m_fileService, *m_settings,
                                                      *m_permissionService, *m_recordingService);
    step("hotkeyService");

    m_fileService->syncService = m_syncService.get();
    step("fileServiceSync");
    m_accountSessionService->syncService = m_syncService.get();
    step("sessionSync");

    m_deviceService->currentDeviceID();
    step("deviceID");

    DiagnosticUploader::shared().configure(m_veldaneAccountBridge.get(), m_syncService.get());
    m_syncService->startPeriodicSweep(180);
    NetworkReachabilityService::shared().onBecameOnline = [sync =
                                                               QPointer<SyncService>(m_syncService.get())] {
        if (sync) {
            sync->catchUpSweep();
        }
    };
    step("processHelpers");

    AppDelegate::sharedSettings = m_settings.get();
    AppDelegate::sharedPermissionService = m_permissionService.get();
    AppDelegate::sharedAccountSessionService = m_accountSessionService.get();
    AppDelegate::sharedVeldaneAccountBridge = m_veldaneAccountBridge.get();
    AppDelegate::sharedHotkeyService = m_hotkeyService.get();
    AppDelegate::sharedDeviceService = m_deviceService.get();
    AppDelegate::sharedSyncService = m_syncService.get();
    AppDelegate::sharedUpdaterService = m_updaterService.get();
    step("sharedReferences");
}

QuillshotApp::~QuillshotApp()
{
    // The editor works on this app's settings and files.
    MarkupEditorController::shared().dismiss();
    MarkupEditorController::shared().setAppChrome(nullptr);
    LibraryWindowController::shared().close();
    LibraryWindowController::shared().setAppChrome(nullptr);
    // Work on the shared pool uses these services: a save hands its file to the sync engine there,
    // and at a quit that hand-off may still be running. The services go only once it has ended;
    // QApplication would wait for the same work a moment later, with the services already gone.
    QThreadPool::globalInstance()->waitForDone();
}

void QuillshotApp::showScene()
{
    m_menuBarView = std::make_unique<MenuBarView>(
        MenuBarView::Services{*m_settings, *m_permissionService, *m_updaterService, *m_syncService,
                              *m_fileService},
        m_hotkeyService.get(), MenuBarView::currentShortcuts(m_hotkeyService.get()));
    m_menuBarLabel = std::make_unique<MenuBarLabel>(m_syncService.get());
    AppChrome& chrome = m_environment.chrome;
    chrome.showStatusItem(m_menuBarLabel->icon(), m_menuBarLabel->toolTip(), m_menuBarView->menu());
    connect(m_menuBarLabel.get(), &MenuBarLabel::iconChanged, this,
            [this, &chrome] { chrome.setStatusIcon(m_menuBarLabel->icon()); });
}

void QuillshotApp::step(const char* name) const
{
    if (m_environment.trace) {
        m_environment.trace(name);
    }
}
