/*
 * Turns the services' current state into a live QMenu and carries out what the user chooses in it.
 * currentState() reads the services and the shortcut lookup into a MenuBarModel::State. refresh()
 * rebuilds the menu from MenuBarModel::items only when that state differs from the one last built.
 * Service signals reach refresh through scheduleRefresh, which merges them into one deferred call.
 * fill() turns items into actions whose handlers call perform(), which sends each Command to a
 * service, a Desktop hook, or a capture started once the menu is off the screen.
 */
#include "Views/MenuBarView.h"

#include "App/AppDelegate.h"
#include "App/HostedWindow.h"
#include "App/LaunchTrace.h"
#include "App/SettingsWindowHost.h"
#include "Models/AppSettings.h"
#include "Models/GlobalShortcut.h"
#include "Platform/DesktopOpener.h"
#include "Platform/GlobalShortcutRegistrar.h"
#include "Platform/PopupUncoverWatch.h"
#include "Services/Analytics.h"
#include "Services/CloudMappingStore.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/HotkeyService.h"
#include "Services/PermissionService.h"
#include "Services/SyncService.h"
#include "Services/UpdaterService.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"
#include "Views/Alert.h"
#include "Views/LibraryWindowController.h"
#include "Views/Markup/MarkupEditorController.h"
#include "Views/UncoverDelay.h"

#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QImageReader>
#include <QMenu>
#include <QTabWidget>
#include <QTimer>

using Command = MenuBarModel::Command;
using Item = MenuBarModel::Item;
using Kind = MenuBarModel::Kind;

namespace {

// How long a command chosen in the menu waits at most for the windows below to paint what the
// menu covered; a program that never does only holds the command this long.
constexpr std::chrono::milliseconds kMenuRepaintLimit{500};

} // namespace

// Each hook forwards to a Qt call or a shared controller. One PopupUncoverWatch is captured by
// both menu hooks, so the menu registered on show is the one afterMenuCloses waits on.
MenuBarView::Desktop MenuBarView::Desktop::system()
{
    Desktop desktop;
    desktop.beep = [] { QApplication::beep(); };
    desktop.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    desktop.openFolder = [](const QUrl& folder, std::function<void(const QString&)> failed) {
        DesktopOpener::open(folder, std::move(failed));
    };
    desktop.alert = [](const QString& title, const QString& text) { Alert::show(title, text); };
    desktop.quit = [] { MarkupEditorController::shared().quitAskingToSave(); };
    desktop.settingsLog = [](const QString& line) {
        SettingsWindowHost::systemLog()(SettingsWindowHost::LogLevel::standard, line);
    };
    desktop.showLibrary = [](AppSettings& settings, FileService& files, SyncService& sync) {
        LibraryWindowController::shared().show(settings, files, sync);
    };
    desktop.showEditor = [](const QImage& image, const QUrl& fileURL, AppSettings& settings,
                            FileService& files, CloudMappingStore* store,
                            const std::optional<QString>& cloudId) {
        MarkupEditorController::shared().show(image, fileURL, settings, files, store, cloudId);
    };
    const std::shared_ptr<PopupUncoverWatch> watch = PopupUncoverWatch::create();
    desktop.watchMenu = [watch](QMenu* menu) { watch->watch(menu->winId()); };
    desktop.afterMenuCloses = [watch](std::function<void()> command) {
        // Started when the command is handed over, so the trace line shows how long the command
        // was held.
        QElapsedTimer waited;
        waited.start();
        // Handed to the watch: it writes which outcome released the command and then runs it.
        auto run = [command, waited](PopupUncoverWatch::Outcome outcome) {
            LaunchTrace::line(QStringLiteral("menu command after %1 ms: %2")
                                  .arg(waited.elapsed())
                                  .arg(outcome == PopupUncoverWatch::Outcome::repainted
                                           ? QStringLiteral("uncovered area repainted")
                                           : QStringLiteral("repaint limit reached")));
            command();
        };
        // When the watch takes the callback, the command waits for the repaint or at most
        // kMenuRepaintLimit, 500 ms; otherwise the timer below runs it after uncoverDelayMs.
        if (!watch->afterUncovered(kMenuRepaintLimit, run)) {
            // A menu drawn by the tray host, or none: nothing to watch, so the usual pause.
            QTimer::singleShot(uncoverDelayMs, qApp, [command] {
                LaunchTrace::line(QStringLiteral("menu command after the fixed pause"));
                command();
            });
        }
    };
    return desktop;
}

MenuBarView::ShortcutLookup MenuBarView::defaultShortcuts()
{
    // The shortcut names' built-in keys, with no regard for what the user has recorded.
    return [](const QString& name) { return GlobalShortcut::defaultKeysOf(name); };
}

MenuBarView::ShortcutLookup MenuBarView::currentShortcuts(HotkeyService* hotkeyService)
{
    // Without a service the defaults apply for good.
    if (!hotkeyService) {
        return defaultShortcuts();
    }
    // Holds a QPointer and its own copy of the defaults, so a lookup made after the service is
    // destroyed returns the default keys instead of reaching a dangling object.
    return [service = QPointer<HotkeyService>(hotkeyService),
            defaults = defaultShortcuts()](const QString& name) {
        return service ? service->shortcutRegistrar().shortcut(name) : defaults(name);
    };
}

MenuBarView::MenuBarView(Services services, HotkeyService* hotkeyService, ShortcutLookup shortcuts,
                         Desktop desktop, QObject* parent)
    : QObject(parent)
    , m_services(services)
    , m_hotkeyService(hotkeyService)
    , m_shortcuts(std::move(shortcuts))
    , m_desktop(std::move(desktop))
    , m_menu(std::make_unique<QMenu>())
{
    // Changes arrive in the middle of other work (often from an item's own action); the content
    // is rebuilt on the next turn, so no action is deleted while it is being triggered.
    PermissionService& permissions = m_services.permissionService;
    connect(&permissions, &PermissionService::hasScreenCapturePermissionChanged, this,
            &MenuBarView::scheduleRefresh);
    connect(&permissions, &PermissionService::needsRelaunchChanged, this, &MenuBarView::scheduleRefresh);
    connect(&m_services.syncService, &SyncService::syncStatusChanged, this, &MenuBarView::scheduleRefresh);
    connect(&m_services.updaterService, &UpdaterService::pendingUpdateAvailableChanged, this,
            &MenuBarView::scheduleRefresh);
    // currentState reads isRecording and every in-use flag as false without a hotkey service, so
    // there is nothing more to watch.
    if (m_hotkeyService) {
        connect(m_hotkeyService, &HotkeyService::isRecordingChanged, this, &MenuBarView::scheduleRefresh);
        connect(&m_hotkeyService->shortcutRegistrar(), &GlobalShortcutRegistrar::inUseChanged, this,
                &MenuBarView::scheduleRefresh);
    }
    // Coming on screen: the permission lines must show the current Screen Recording state, and
    // the shortcut texts the current keys, with no "in use" mark on keys another program has let
    // go of since they were last tried.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        // Called on every show, before the content is refreshed, so the watch follows the window
        // about to appear.
        if (m_desktop.watchMenu) {
            m_desktop.watchMenu(m_menu.get());
        }
        // Both calls can change what currentState reads. refresh then runs at once, not through
        // scheduleRefresh, so the menu opens already showing the new state.
        m_services.permissionService.checkPermission();
        if (m_hotkeyService) {
            m_hotkeyService->shortcutRegistrar().retryHeldGrabs();
        }
        // This call also picks up changed shortcut keys, which have no signal connected and so
        // only take effect here or with another refresh.
        refresh();
        if (LaunchTrace::isEnabled()) {
            // What the user reads in the menu, shortcut texts included.
            QStringList titles;
            // Separators are skipped; the delay submenu contributes its title, since addMenu adds
            // an action carrying it.
            for (const QAction* action : m_menu->actions()) {
                if (!action->isSeparator()) {
                    titles.append(action->text());
                }
            }
            LaunchTrace::line(QStringLiteral("menu shown: ") + titles.join(QStringLiteral(" | ")));
        }
    });
    // m_builtFor is still empty here, so this first call always builds, and menu() has content
    // before it is ever shown.
    refresh();
}

MenuBarView::~MenuBarView() = default;

QString MenuBarView::shortcutText(const QString& name) const
{
    // No lookup, or a cleared shortcut, gives an empty sequence and so an empty string, which the
    // label helpers treat as no shortcut. NativeText writes the keys as the platform shows them.
    const QKeySequence keys = m_shortcuts ? m_shortcuts(name) : QKeySequence();
    return keys.toString(QKeySequence::NativeText);
}

bool MenuBarView::shortcutInUse(const QString& name) const
{
    // False without a hotkey service, so the menu then never marks a shortcut as in use.
    return m_hotkeyService && m_hotkeyService->shortcutRegistrar().isInUse(name);
}

QString MenuBarView::captureLabel(const QString& title, const QString& suffix) const
{
    // Always the main capture shortcut, whatever title is passed.
    const QString name = GlobalShortcut::captureMain().name;
    return MenuBarModel::captureLabel(title, shortcutText(name), suffix, shortcutInUse(name));
}

QString MenuBarView::recordLabel(const QString& title, const QString& shortcutName) const
{
    return MenuBarModel::recordLabel(title, shortcutText(shortcutName), shortcutInUse(shortcutName));
}

MenuBarModel::State MenuBarView::currentState() const
{
    // Every State field is read afresh on each call, and refresh compares the whole struct, so a
    // change in any one of them rebuilds the menu.
    const PermissionService& permissions = m_services.permissionService;
    MenuBarModel::State state;
    state.isTranslocated = permissions.isTranslocated();
    state.hasScreenCapturePermission = permissions.hasScreenCapturePermission();
    state.needsRelaunch = permissions.needsRelaunch();
    state.storageFull = m_services.syncService.syncStatus().kind == SyncStatus::Kind::storageFull;
    state.isRecording = m_hotkeyService && m_hotkeyService->isRecording();
    state.pendingUpdateAvailable = m_services.updaterService.pendingUpdateAvailable();
    state.captureShortcut = shortcutText(GlobalShortcut::captureMain().name);
    state.recordRegionShortcut = shortcutText(GlobalShortcut::recordRegion().name);
    state.recordFullscreenShortcut = shortcutText(GlobalShortcut::recordFullscreen().name);
    state.captureShortcutInUse = shortcutInUse(GlobalShortcut::captureMain().name);
    state.recordRegionShortcutInUse = shortcutInUse(GlobalShortcut::recordRegion().name);
    state.recordFullscreenShortcutInUse = shortcutInUse(GlobalShortcut::recordFullscreen().name);
    return state;
}

void MenuBarView::scheduleRefresh()
{
    // Several signals in one turn of the event loop collapse into one refresh. The flag stays set
    // until the zero-delay timer fires. The timer's context is this, so a pending call is dropped
    // if the view is destroyed first.
    if (m_refreshScheduled) {
        return;
    }
    m_refreshScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before refresh, so a signal emitted during the refresh schedules another.
        m_refreshScheduled = false;
        refresh();
    });
}

void MenuBarView::refresh()
{
    const MenuBarModel::State state = currentState();
    // Same state: the existing actions stay as they are, and rebuilt is not emitted.
    if (m_builtFor == state) {
        return;
    }
    rebuild(state);
}

void MenuBarView::rebuild(const MenuBarModel::State& state)
{
    // Stored before the items are replaced, so the next refresh compares against what is about to
    // be shown.
    m_builtFor = state;
    // Submenus are children of the menu, not owned by its actions: clear() leaves them.
    const auto submenus = m_menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    m_menu->clear();
    // Deleting the old submenus also removes their actions and the handlers connected to them
    // before new ones are made.
    qDeleteAll(submenus);
    fill(m_menu.get(), MenuBarModel::items(state));
    Q_EMIT rebuilt();
}

void MenuBarView::fill(QMenu* menu, const QList<Item>& items)
{
    // 0.85 of this menu's own point size; for example, a 10 pt menu font gives 8.5 pt captions. A
    // submenu computes its own when fill recurses into it.
    QFont captionFont = menu->font();
    captionFont.setPointSizeF(captionFont.pointSizeF() * 0.85);
    for (const Item& item : items) {
        switch (item.kind) {
        case Kind::separator:
            menu->addSeparator();
            break;
        case Kind::submenu: {
            // Parented to the menu, which is how rebuild later finds and deletes it. Its children
            // are filled before it is added.
            auto* submenu = new QMenu(item.title, menu);
            fill(submenu, item.children);
            menu->addMenu(submenu);
            break;
        }
        case Kind::caption:
        case Kind::command: {
            QAction* action = menu->addAction(item.title);
            if (item.small) {
                action->setFont(captionFont);
            }
            // Captions are added disabled and get no handler, so they can't be chosen.
            if (item.kind == Kind::caption) {
                action->setEnabled(false);
                break;
            }
            if (item.command == Command::quit) {
                // The only key shown: the other shortcuts are global and fire without the menu.
                action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
            }
            // The item is copied into the handler, so its command and delay fields stay valid
            // after the list that built it is gone.
            connect(action, &QAction::triggered, this, [this, item] { perform(item); });
            break;
        }
        }
    }
}

void MenuBarView::perform(const Item& item)
{
    // Null once the hotkey service is gone; the delayed and stop cases then do nothing. The other
    // hotkey commands check again in startAfterMenu.
    HotkeyService* hotkeys = m_hotkeyService;
    PermissionService& permissions = m_services.permissionService;
    switch (item.command) {
    case Command::none:
        return;
    case Command::revealApp:
        Analytics::track(QStringLiteral("app_translocated_reveal_clicked"),
                         {{QStringLiteral("platform"), PlatformInfo::platformName()}});
        permissions.revealAppInFinder();
        return;
    case Command::relaunch:
        permissions.relaunchApp();
        return;
    case Command::dismissRelaunch:
        permissions.dismissRelaunchPrompt();
        return;
    case Command::openStorageDashboard:
        openStorageDashboard();
        return;
    case Command::captureRegion:
        // Captures, region and fullscreen recording wait for the menu to clear. Delayed capture
        // and stop recording run at once, since neither needs a clean screen at this moment.
        startAfterMenu(&HotkeyService::startRegionCapture);
        return;
    case Command::captureWindow:
        startAfterMenu(&HotkeyService::startWindowCapture);
        return;
    case Command::captureFullscreen:
        startAfterMenu(&HotkeyService::startFullscreenCapture);
        return;
    case Command::captureScroll:
        startAfterMenu(&HotkeyService::startScrollCapture);
        return;
    case Command::delayedCapture:
        // The countdown starts now; the menu is long gone when it ends.
        if (hotkeys) {
            hotkeys->startDelayedCapture(item.delaySeconds, item.delayMode);
        }
        return;
    case Command::stopRecording:
        // A toggle: while a recording runs it stops that one, whatever its kind.
        if (hotkeys) {
            hotkeys->recordRegionOrStop();
        }
        return;
    case Command::recordRegion:
        startAfterMenu(&HotkeyService::recordRegionOrStop);
        return;
    case Command::recordFullscreen:
        startAfterMenu(&HotkeyService::recordFullscreenOrStop);
        return;
    case Command::openSaveFolder:
        openSaveFolder();
        return;
    case Command::showLibrary:
        m_desktop.showLibrary(m_services.settings, m_services.fileService, m_services.syncService);
        return;
    case Command::openLastScreenshot:
        withLastScreenshot([this](const QUrl& file) { m_desktop.openUrl(file); });
        return;
    case Command::editLastScreenshot:
        withLastScreenshot([this](const QUrl& file) { editLastScreenshot(file); });
        return;
    case Command::grantScreenRecording:
        permissions.requestPermission(true);
        return;
    case Command::openSettings:
        openSettings();
        return;
    case Command::checkForUpdates:
        m_services.updaterService.checkForUpdates();
        return;
    case Command::quit:
        m_desktop.quit();
        return;
    }
}

void MenuBarView::startAfterMenu(void (HotkeyService::*command)())
{
    // Kept as a QPointer and checked again when the deferred call runs, since the wait after the
    // menu closes can outlast the service. command is a HotkeyService member such as
    // startRegionCapture.
    QPointer<HotkeyService> hotkeys = m_hotkeyService;
    if (!hotkeys) {
        return;
    }
    auto start = [hotkeys, command] {
        if (hotkeys) {
            (hotkeys.data()->*command)();
        }
    };
    // The grab, the overlays' stills and a recording's first frames must not show the menu, nor
    // the hole it leaves until the windows below have painted there again.
    if (m_desktop.afterMenuCloses) {
        m_desktop.afterMenuCloses(std::move(start));
    } else {
        start();
    }
}

void MenuBarView::openStorageDashboard()
{
    Analytics::track(QStringLiteral("sync_storage_full_menu_click"));
    // The absolute path replaces any path the website address has.
    const QUrl dashboard =
        ServiceEndpoints::productWebsite().resolved(QUrl(QStringLiteral("/dashboard/account")));
    // An invalid result opens nothing, yet the alert below is still acknowledged.
    if (dashboard.isValid()) {
        m_desktop.openUrl(dashboard);
    }
    // The line itself stays while storage is full; only the pending alert is answered.
    m_services.syncService.acknowledgeStorageFullAlert();
}

void MenuBarView::openSaveFolder()
{
    // Opened as it is: a missing folder is reported, not created.
    const QUrl folder = m_services.settings.savePathURL();
    // The failure callback can run after this view is gone, so it holds a QPointer and its own
    // copy of folder. The warning is always logged; the alert shows only while the view exists.
    m_desktop.openFolder(folder, [self = QPointer<MenuBarView>(this), folder](const QString& reason) {
        DiagnosticLog::warn(QStringLiteral("[MenuBar] Open Save Folder failed path=%1 reason=%2")
                                .arg(folder.toLocalFile(), reason));
        if (self) {
            self->m_desktop.alert(QStringLiteral("Couldn't open the save folder"),
                                  folder.toLocalFile() + QLatin1Char('\n') + reason);
        }
    });
}

void MenuBarView::withLastScreenshot(const std::function<void(const QUrl&)>& action)
{
    // Looks in whatever save folder is set now. When no screenshot is found, the beep is the only
    // response and the action never runs.
    const std::optional<QUrl> last = FileService::mostRecentScreenshot(m_services.settings.savePathURL());
    if (!last) {
        m_desktop.beep();
        return;
    }
    action(*last);
}

void MenuBarView::editLastScreenshot(const QUrl& fileURL)
{
    // Sent before the file is read, so a file that can't be opened is counted too.
    Analytics::track(QStringLiteral("markup_editor_opened"),
                     {{QStringLiteral("trigger"), QStringLiteral("menu_edit_last")}});
    // Read synchronously; any failure, a missing file included, gives a null image and a beep.
    QImageReader reader(fileURL.toLocalFile());
    const QImage image = reader.read();
    if (image.isNull()) {
        m_desktop.beep();
        return;
    }
    CloudMappingStore* store = m_services.syncService.cloudMappingStore;
    // A null store gives no cloud id; both are passed to the editor as they are.
    const std::optional<QString> cloudId = store ? store->cloudId(fileURL) : std::nullopt;
    m_desktop.showEditor(image, fileURL, m_services.settings, m_services.fileService, store, cloudId);
}

void MenuBarView::openSettings()
{
    Analytics::track(QStringLiteral("settings_viewed"), {{QStringLiteral("tab"), QStringLiteral("general")}});
    AppDelegate* delegate = AppDelegate::shared;
    // The log line records whether a shared delegate existed; the window opens only when it did.
    m_desktop.settingsLog(QStringLiteral("menubar: settings tapped, hasShared=%1")
                              .arg(delegate ? QStringLiteral("true") : QStringLiteral("false")));
    if (delegate) {
        delegate->openSettingsWindow();
    }
}
