#pragma once

#include "Views/SettingsPane.h"
#include "Views/StoredFlag.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <chrono>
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

    // What the panes ask of the desktop and of the process; tests replace each so nothing
    // blocks, opens, leaves the process or restarts it. An empty one does nothing.
    struct Desktop {
        using FolderChooser =
            std::function<std::optional<QString>(QWidget* parent, const QString& startFolder)>;
        // The application-modal folder chooser with the prompt "Select"; the chosen folder's
        // path, or none when cancelled.
        FolderChooser chooseFolder;
        // The same with the prompt "Select Backup Folder".
        FolderChooser chooseBackupFolder;
        // A warning over the settings window, with one OK button.
        std::function<void(QWidget* parent, const QString& title, const QString& text)> alert;
        // Opens an address in its default handler: a folder in the file manager, a web page in
        // the browser, a mail address in the mail program.
        std::function<void(const QUrl& url)> openUrl;
        // Brings up the onboarding window at its sign-in step.
        std::function<void()> presentSignIn;
        // Signs out, clears the local account data and restarts the app.
        std::function<void(AccountSessionService& session)> resetLocalData;
        // Sends a diagnostic report the user asked for; its short code, or throws.
        std::function<QCoro::Task<QString>()> sendDiagnosticReport;
        // The app's version and build; none shows "1.0.0" and "1".
        std::function<std::optional<QString>()> appVersion;
        std::function<std::optional<QString>()> buildNumber;
        // Waits on the main thread; a timer when empty.
        std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;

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
