#pragma once

#include "App/ReviewLaunchMode.h"
#include "Models/LaunchRoute.h"
#include "Onboarding/LoginFirstStep.h"
#include "Views/SettingsPane.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class AccountSessionService;
class AppChrome;
class AppSettings;
class DeviceService;
class HotkeyService;
class HostedWindow;
class LoginFirstFlowModel;
class OnboardingWindowHost;
class PermissionService;
class QTabWidget;
class SettingsWindowHost;
class SleepMonitor;
class SyncService;
class UpdaterService;
class VeldaneAccountBridge;

// Receives the application's launch, reopen and URL callbacks. Desktop-facing code (launch
// routing, URL handling, window hosting) reaches the services only through the static
// references below, which the last step of start-up fills and nothing ever clears.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The review mode comes from the arguments, read once here.
    explicit AppDelegate(AppChrome& chrome, QStringList arguments = QCoreApplication::arguments(),
                         QObject* parent = nullptr);
    ~AppDelegate() override;

    // The running delegate, set when the launch finishes. The tray menu, the library and the
    // settings panes reach the windows through it; empty means there is nothing to reach.
    static inline QPointer<AppDelegate> shared;

    static inline AppSettings* sharedSettings = nullptr;
    static inline PermissionService* sharedPermissionService = nullptr;
    static inline AccountSessionService* sharedAccountSessionService = nullptr;
    static inline VeldaneAccountBridge* sharedVeldaneAccountBridge = nullptr;
    static inline HotkeyService* sharedHotkeyService = nullptr;
    static inline DeviceService* sharedDeviceService = nullptr;
    static inline SyncService* sharedSyncService = nullptr;
    static inline UpdaterService* sharedUpdaterService = nullptr;

    // The launch callback: runs once, from the event loop, after start-up.
    void applicationDidFinishLaunching();
    void applicationDidBecomeActive();
    // Outside a review launch the app stays in the tray with no window open.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // The app was started again while it runs.
    void applicationShouldHandleReopen();
    // Hands each URL, in order, to the sign-in return handling.
    void application(const QList<QUrl>& urls);
    // What a later start forwarded over the instance channel.
    void handleInstanceMessages(const QStringList& messages);

    QCoro::Task<LaunchRoute> evaluateLaunchRoute();
    bool requiredPermissionsMissing();
    bool isAutoLaunchedAtLogin();

    // Window hosting.
    void presentLoginFirstFlow(LoginFirstStep step);
    void openSettingsWindow();
    void selectSettingsPane(SettingsPane pane);
    // Opens the tray menu 0.45 s from now.
    void openMenuBarPopoverAfterOnboarding();

    ReviewLaunchMode reviewLaunchMode() const { return m_reviewLaunchMode; }
    HostedWindow* onboardingWindow() const;
    LoginFirstFlowModel* flowModel() const;
    HostedWindow* settingsWindow() const;
    QTabWidget* settingsTabController() const;
    OnboardingWindowHost& onboardingHost() const { return *m_onboardingHost; }
    SettingsWindowHost& settingsHost() const { return *m_settingsHost; }

    // Seams the process keeps at their defaults and tests replace before the launch.
    // Ends the process (a review launch whose last window closed).
    std::function<void()> terminate;
    // Whether the process environment has a variable.
    std::function<bool(const char*)> environmentHas;
    // Gives a sign-in return to the account manager; true when a browser sign-in took it.
    std::function<bool(const QUrl&)> resumeSignIn;
    // Where wake-from-sleep comes from; logind when none is set by the launch.
    void setSleepMonitor(std::unique_ptr<SleepMonitor> monitor);

Q_SIGNALS:
    // The normal launch's routing has ended (whatever it showed).
    void launchTaskFinished();

private:
    QCoro::Task<> runLaunchTask();
    QCoro::Task<> routeReopen();
    void handleAuthURL(const QUrl& url);
    void handleWake();
    void handleRelaunchOnboarding();
    void handleSelectSettingsPane(SettingsPane pane);
    void completeOnboarding();
    void bringWindowsForward();
    void terminateIfLastWindowClosed();
    bool hasCompletedOnboarding() const;

    AppChrome& m_chrome;
    QStringList m_arguments;
    const ReviewLaunchMode m_reviewLaunchMode;
    std::optional<bool> m_autoLaunchedAtLogin;
    std::unique_ptr<OnboardingWindowHost> m_onboardingHost;
    std::unique_ptr<SettingsWindowHost> m_settingsHost;
    std::unique_ptr<SleepMonitor> m_sleepMonitor;
    bool m_didFinishLaunching = false;
    QStringList m_pendingInstanceMessages;
};
