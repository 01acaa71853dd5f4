#pragma once

#include "Views/MenuBarModel.h"

#include <QImage>
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class CloudMappingStore;
class FileService;
class HotkeyService;
class PermissionService;
class QMenu;
class SyncService;
class UpdaterService;

// The tray menu: status lines that need the user's attention, the capture and recording
// commands, files and library, settings, updates and quit. It keeps no state: its content is
// derived from the services it watches and built again whenever what it read changes. Every item
// calls another component; no item is ever disabled. Main thread only.
class MenuBarView : public QObject {
    Q_OBJECT
public:
    struct Services {
        AppSettings& settings;
        PermissionService& permissionService;
        UpdaterService& updaterService;
        SyncService& syncService;
        FileService& fileService;
    };

    // What the items reach besides the services; tests replace each.
    struct Desktop {
        std::function<void()> beep;
        // The default application for a file, folder or web address; the result is ignored.
        std::function<void(const QUrl& url)> openUrl;
        // The default application for a folder; `failed` runs later, with the reason, when none
        // could open it.
        std::function<void(const QUrl& folder, std::function<void(const QString& reason)> failed)> openFolder;
        // A warning alert with one OK button.
        std::function<void(const QString& title, const QString& text)> alert;
        std::function<void()> quit;
        // The "settings" category of the system log.
        std::function<void(const QString& line)> settingsLog;
        std::function<void(AppSettings&, FileService&, SyncService&)> showLibrary;
        std::function<void(const QImage& image, const QUrl& fileURL, AppSettings&, FileService&,
                           CloudMappingStore* cloudMappingStore, const std::optional<QString>& cloudId)>
            showEditor;
        // Watches the menu as it comes on screen, so that a command chosen in it that looks at
        // the screen can wait for what the menu covered to be painted again: afterMenuCloses
        // runs the command then. Empty: commands run at once.
        std::function<void(QMenu* menu)> watchMenu;
        std::function<void(std::function<void()> command)> afterMenuCloses;

        static Desktop system();
    };

    // The current keys of a named global shortcut; empty when the user cleared it.
    using ShortcutLookup = std::function<QKeySequence(const QString& name)>;
    // The shortcuts' default keys, for a menu without a shortcut service.
    static ShortcutLookup defaultShortcuts();
    // The keys the shortcut service follows now (the user's own where recorded); the defaults
    // once the service is gone.
    static ShortcutLookup currentShortcuts(HotkeyService* hotkeyService);

    // hotkeyService: none leaves every capture and recording item doing nothing.
    MenuBarView(Services services, HotkeyService* hotkeyService,
                ShortcutLookup shortcuts = defaultShortcuts(), Desktop desktop = Desktop::system(),
                QObject* parent = nullptr);
    ~MenuBarView() override;

    QMenu* menu() const { return m_menu.get(); }

    // What the content depends on right now.
    MenuBarModel::State currentState() const;
    QString captureLabel(const QString& title, const QString& suffix) const;
    QString recordLabel(const QString& title, const QString& shortcutName) const;
    // Opens the markup editor on a saved screenshot; beeps when the file is no readable image.
    void editLastScreenshot(const QUrl& fileURL);
    // Builds the content again when the state differs from the one it was built for.
    void refresh();

Q_SIGNALS:
    // The menu's items were replaced.
    void rebuilt();

private:
    void scheduleRefresh();
    void rebuild(const MenuBarModel::State& state);
    void fill(QMenu* menu, const QList<MenuBarModel::Item>& items);
    void perform(const MenuBarModel::Item& item);
    // Runs a capture or recording command once the menu is off the screen.
    void startAfterMenu(void (HotkeyService::*command)());
    void openStorageDashboard();
    void openSaveFolder();
    void withLastScreenshot(const std::function<void(const QUrl&)>& action);
    void openSettings();
    QString shortcutText(const QString& name) const;
    // Another program holds the named shortcut's keys.
    bool shortcutInUse(const QString& name) const;

    Services m_services;
    QPointer<HotkeyService> m_hotkeyService;
    ShortcutLookup m_shortcuts;
    Desktop m_desktop;
    std::unique_ptr<QMenu> m_menu;
    std::optional<MenuBarModel::State> m_builtFor;
    bool m_refreshScheduled = false;
};
