#pragma once

#include "Views/SettingsPane.h"
#include "Views/StoredFlag.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AccountSessionService;
class AppSettings;
class GlobalShortcutRegistrar;
class MicrophoneList;
class PermissionService;
class SyncService;
class UpdaterService;
class VeldaneAccountBridge;

// The content of one settings tab: its pane's form, scrolling inside a fixed 540 × 540 frame.
// Every tab has its own view; they share only the process's services and the user-defaults keys
// behind the stored flags. Main thread only.
class SettingsView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool launchAtLogin READ launchAtLogin WRITE setLaunchAtLogin NOTIFY launchAtLoginChanged)
public:
    struct Services {
        AppSettings* settings = nullptr;
        PermissionService* permissionService = nullptr;
        AccountSessionService* accountSessionService = nullptr;
        VeldaneAccountBridge* veldaneAccountBridge = nullptr;
        SyncService* syncService = nullptr;
        UpdaterService* updaterService = nullptr;
        // The global shortcuts the Hotkeys pane edits; none shows the defaults read-only.
        GlobalShortcutRegistrar* shortcutRegistrar = nullptr;
        // The sound server's microphones; the system's own when none is given.
        std::shared_ptr<MicrophoneList> microphones;
    };

    // What the panes ask of the desktop; tests replace each so nothing blocks or opens.
    struct Desktop {
        // The application-modal folder chooser with the prompt "Select"; the chosen folder's
        // path, or none when cancelled.
        std::function<std::optional<QString>(QWidget* parent, const QString& startFolder)> chooseFolder;
        // Opens a folder in the file manager.
        std::function<void(const QUrl& folder)> openUrl;

        static Desktop system();
    };

    SettingsView(SettingsPane pane, Services services, QWidget* parent = nullptr);
    SettingsView(SettingsPane pane, Services services, Desktop desktop, QWidget* parent = nullptr);
    ~SettingsView() override;

    static constexpr int contentWidth = 540;
    static constexpr int contentHeight = 540;

    SettingsPane pane() const { return m_pane; }
    const Services& services() const { return m_services; }
    const Desktop& desktop() const { return m_desktop; }
    QSize sizeHint() const override;

    // Switches kept in the user defaults, read by other code when it needs them.
    const StoredFlag analyticsOptOut{QStringLiteral("analyticsOptOut"), false};
    const StoredFlag betaUpdatesEnabled{QStringLiteral("quillshot.updates.betaEnabled"), false};
    const StoredFlag diagnosticsEnabled{QStringLiteral("quillshot.diagnosticsEnabled"), true};
    const StoredFlag errorTelemetryEnabled;
    const StoredFlag errorTelemetryOptOutShown;
    const StoredFlag errorTelemetryEUOptInShown;

    // Starts as the desktop's autostart state when the view is made; every change asks the
    // desktop to follow, and a failure shows the real state again.
    bool launchAtLogin() const { return m_launchAtLogin; }
    void setLaunchAtLogin(bool value);

    // The window hosting this view, once it was handed over after the view first sat in one.
    QWidget* settingsWindow() const { return m_settingsWindow; }
    // How many account changes this view has seen.
    int accountStateVersion() const { return m_accountStateVersion; }

Q_SIGNALS:
    void launchAtLoginChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* paneContent();
    void scheduleWindowHandOver();
    void followAuthentication();

    SettingsPane m_pane;
    Services m_services;
    Desktop m_desktop;
    bool m_launchAtLogin = false;
    QPointer<QWidget> m_settingsWindow;
    bool m_windowResolved = false;
    int m_accountStateVersion = 0;
    bool m_wasAuthenticated = false;
};
