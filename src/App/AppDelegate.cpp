/*
 * Routes the application's launch, reopen, sign-in URL and single-instance callbacks to the
 * onboarding window, the settings window or the tray menu. The delegate owns both window hosts,
 * and either window closing triggers a quit check that only acts in a review launch.
 * applicationDidFinishLaunching must run before anything else is handled: until it has run,
 * instance messages are queued, and it is the step that sets shared and connects the
 * notifications. Services are reached through the header's static pointers, and each pointer is
 * checked for null before use. Routing runs in coroutines that re-check a guarded pointer after
 * every await, so a destroyed delegate ends them quietly.
 */
#include "App/AppDelegate.h"

#include "App/AppNotifications.h"
#include "App/HostedWindow.h"
#include "App/LaunchRouting.h"
#include "App/LaunchTrace.h"
#include "App/OnboardingWindowHost.h"
#include "App/SettingsWindowHost.h"
#include "App/SingleInstance.h"
#include "App/URLSchemeRouter.h"
#include "App/VeldaneMenuChrome.h"
#include "App/WindowPlacement.h"
#include "Onboarding/LoginFirstFlowModel.h"
#include "Platform/AppChrome.h"
#include "Platform/LogindSleepMonitor.h"
#include "Services/AccountSessionService.h"
#include "Services/DiagnosticLog.h"
#include "Services/HotkeyService.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Services/SyncService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/LaunchMode.h"
#include "Utilities/QuitPhase.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/VeldaneAccountManager.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// Read through UserDefaults, where a key that was never written counts as false;
// completeOnboarding is the only place here that writes it true.
const QString onboardingCompletedKey = QStringLiteral("hasCompletedOnboardingV3");

// Guards panes that arrive by notification: a value outside allSettingsPanes, for example one cast
// from an unrelated int, is dropped instead of reaching the settings host.
bool isKnownPane(SettingsPane pane) {
    return std::find(allSettingsPanes.begin(), allSettingsPanes.end(), pane) != allSettingsPanes.end();
}

// A window the user would call a window: not a menu, tooltip or the tray's stand-in, which
// opts out of keeping the app alive.
bool keepsAppOpen(const QWidget* widget) {
    const Qt::WindowType type = widget->windowType();
    return widget->isVisible() && (type == Qt::Window || type == Qt::Dialog) &&
           widget->testAttribute(Qt::WA_QuitOnClose);
}

} // namespace

AppDelegate::AppDelegate(AppChrome& chrome, QStringList arguments, QObject* parent)
    : QObject(parent)
    , m_chrome(chrome)
    , m_arguments(std::move(arguments))
    , m_reviewLaunchMode(ReviewLaunch::fromArguments(m_arguments))
    , m_onboardingHost(std::make_unique<OnboardingWindowHost>(chrome))
    , m_settingsHost(std::make_unique<SettingsWindowHost>(chrome)) {
    // Default seams. applicationDidFinishLaunching reads environmentHas, and
    // terminateIfLastWindowClosed calls terminate, so a test must replace them before the launch.
    terminate = [] { QCoreApplication::quit(); };
    environmentHas = [](const char* name) { return qEnvironmentVariableIsSet(name); };

    // The host callbacks can outlive this object, so they capture a guarded pointer and do nothing
    // once the delegate is gone.
    QPointer<AppDelegate> self(this);
    m_onboardingHost->onComplete = [self] {
        if (self) {
            self->completeOnboarding();
        }
    };
    // Either window closing runs the quit check, and that check returns at once outside a review
    // launch.
    connect(m_onboardingHost.get(), &OnboardingWindowHost::closed, this,
            &AppDelegate::terminateIfLastWindowClosed);
    // Lets the settings host ask whether onboarding is up; the answer is false once the delegate
    // is destroyed.
    m_settingsHost->onboardingWindowExists = [self] { return self && self->onboardingWindow() != nullptr; };
    connect(m_settingsHost.get(), &SettingsWindowHost::closed, this,
            &AppDelegate::terminateIfLastWindowClosed);

    // Only a GUI application reports state changes. Under a bare QCoreApplication the cast fails,
    // and becoming active is then never observed here.
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) {
                        applicationDidBecomeActive();
                    }
                });
    }
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::setSleepMonitor(std::unique_ptr<SleepMonitor> monitor) {
    m_sleepMonitor = std::move(monitor);
}

HostedWindow* AppDelegate::onboardingWindow() const {
    return m_onboardingHost->window();
}

LoginFirstFlowModel* AppDelegate::flowModel() const {
    return m_onboardingHost->flowModel();
}

HostedWindow* AppDelegate::settingsWindow() const {
    return m_settingsHost->window();
}

QTabWidget* AppDelegate::settingsTabController() const {
    return m_settingsHost->tabController();
}

bool AppDelegate::hasCompletedOnboarding() const {
    return UserDefaults::standard().boolValue(onboardingCompletedKey).value_or(false);
}

void AppDelegate::applicationDidFinishLaunching() {
    // A second call returns before shared is set or any signal is connected again, so no handler
    // runs twice.
    if (m_didFinishLaunching) {
        return;
    }
    m_didFinishLaunching = true;
    shared = this;
    VeldaneMenuChrome::installSanitizer();

    // The entry runs the recording self test instead of the app, so with its switch there is
    // nothing to launch. The single-instance rule ran in the entry too, before start-up.
    if (LaunchMode::isRecordingSelfTest(m_arguments) || environmentHas("XCTestConfigurationFilePath")) {
        return;
    }

    // Starts in the tray as an accessory. The reopen and sign-in return paths switch to regular
    // when a window has to come forward.
    m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::accessory);

    // Review modes skip normal routing: a step mode opens onboarding after 300 ms, the settings
    // mode opens settings on the next event-loop turn, and anything else runs the routing task.
    if (const auto step = ReviewLaunch::initialStep(m_reviewLaunchMode)) {
        // The step is copied into the lambda because the optional that holds it ends with this
        // block.
        QTimer::singleShot(300, this, [this, step = *step] { presentLoginFirstFlow(step); });
    } else if (m_reviewLaunchMode == ReviewLaunchMode::settings) {
        QTimer::singleShot(0, this, [this] { openSettingsWindow(); });
    } else {
        // The task is not kept here; its end is announced through launchTaskFinished.
        runLaunchTask();
    }

    // A monitor handed in through setSleepMonitor before the launch is kept; otherwise logind is
    // used. The same monitor then goes to the recording service when a hotkey service exists.
    if (!m_sleepMonitor) {
        m_sleepMonitor = std::make_unique<LogindSleepMonitor>();
    }
    // Each wake runs a sync catch-up sweep.
    connect(m_sleepMonitor.get(), &SleepMonitor::didWake, this, &AppDelegate::handleWake);
    if (sharedHotkeyService) {
        sharedHotkeyService->recordingService.setSleepMonitor(m_sleepMonitor.get());
    }
    connect(&AppNotifications::shared(), &AppNotifications::quillshotRelaunchOnboarding, this,
            &AppDelegate::handleRelaunchOnboarding);
    connect(&AppNotifications::shared(), &AppNotifications::quillshotSelectSettingsPane, this,
            &AppDelegate::handleSelectSettingsPane);
    if (LaunchTrace::isEnabled()) {
        // Nothing in this process listens for finished captures yet; the trace lets a test driving
        // the real executable see the announcement. The file name only: no folder, no pixels.
        connect(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted, this,
                [](const QImage& image, const QUrl& fileURL) {
                    LaunchTrace::line(QStringLiteral("capture completed %1x%2 %3")
                                          .arg(image.width())
                                          .arg(image.height())
                                          .arg(fileURL.fileName()));
                });
    }

    LaunchTrace::line(QStringLiteral("launch finished, review mode %1").arg(int(m_reviewLaunchMode)));
    // Messages queued before the flag was set are replayed once, in arrival order. The exchange
    // empties the queue, so those messages are not handled a second time.
    if (!m_pendingInstanceMessages.isEmpty()) {
        handleInstanceMessages(std::exchange(m_pendingInstanceMessages, {}));
    }
}

QCoro::Task<> AppDelegate::runLaunchTask() {
    // Every co_await can outlive the delegate, so self is checked after each resume before any
    // member is touched.
    QPointer<AppDelegate> self(this);
    AccountSessionService* session = sharedAccountSessionService;
    // Without a session service there is nothing to wait for or route on: no window opens, but the
    // finish signal still fires.
    if (!session) {
        Q_EMIT launchTaskFinished();
        co_return;
    }
    // The stored session is restored in the background; routing on a half-restored session
    // would send a signed-in user to sign-in. Wait for it, but never longer than 3 s.
    auto restored = session->awaitLaunchRestore();
    co_await std::move(restored);
    if (!self) {
        co_return;
    }
    // Device registration and the catch-up sweep start before the route is evaluated, whatever
    // step follows.
    if (SyncService* sync = sharedSyncService) {
        sync->registerDeviceIfSignedIn(QStringLiteral("launch"), false);
        sync->catchUpSweep();
    }
    const LaunchRoute route = co_await evaluateLaunchRoute();
    if (!self) {
        co_return;
    }
    // The permission lambda is only reached through stepForRoute, so the check runs only when a
    // step is picked. Example: route app, onboarding done and not started at login gives no step,
    // and the trace says tray.
    const auto step = LaunchRouting::launchStep(route, hasCompletedOnboarding(), isAutoLaunchedAtLogin(),
                                                [this] { return requiredPermissionsMissing(); });
    LaunchTrace::line(
        QStringLiteral("launch routed to %1").arg(step ? stepName(*step) : QStringLiteral("tray")));
    if (step) {
        presentLoginFirstFlow(*step);
    }
    // Emitted on both paths that reach routing, whether a window opened or not. The returns for a
    // destroyed delegate skip it.
    Q_EMIT launchTaskFinished();
}

QCoro::Task<LaunchRoute> AppDelegate::evaluateLaunchRoute() {
    // Without a session service the stored onboarding flag decides: done gives app, otherwise
    // sign-in.
    if (AccountSessionService* session = sharedAccountSessionService) {
        co_return co_await session->launchRoute();
    }
    co_return hasCompletedOnboarding() ? LaunchRoute::app : LaunchRoute::signIn;
}

bool AppDelegate::requiredPermissionsMissing() {
    PermissionService* permissions = sharedPermissionService;
    // No permission service counts as nothing missing, which leads routing to the demo step rather
    // than the permissions step.
    if (!permissions) {
        return false;
    }
    // Asks for a fresh check before reading the result, so the answer reflects the current state
    // rather than an older one.
    permissions->checkPermission();
    return !permissions->hasScreenCapturePermission();
}

bool AppDelegate::isAutoLaunchedAtLogin() {
    // Fixed for the process once read. Desktops start autostart entries with their Exec line,
    // so the switch is the only sign of a launch at login.
    if (!m_autoLaunchedAtLogin) {
        m_autoLaunchedAtLogin = m_arguments.contains(QStringLiteral("--background"));
    }
    return *m_autoLaunchedAtLogin;
}

void AppDelegate::applicationDidBecomeActive() {
    // Runs when the app comes to the foreground, and also for an activate message from a second
    // start.
    if (PermissionService* permissions = sharedPermissionService) {
        permissions->checkPermission();
    }
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    return ReviewLaunch::isActive(m_reviewLaunchMode);
}

void AppDelegate::terminateIfLastWindowClosed() {
    if (!applicationShouldTerminateAfterLastWindowClosed()) {
        return;
    }
    // Looked at on the next turn: a window that announces its close is still on screen.
    QTimer::singleShot(0, this, [this] {
        const auto windows = QApplication::topLevelWidgets();
        // After the closing window has hidden, quit only if no visible plain window or dialog with
        // WA_QuitOnClose remains.
        if (std::none_of(windows.begin(), windows.end(), keepsAppOpen)) {
            LaunchTrace::line(QStringLiteral("last window closed, quitting"));
            // Does nothing if a test has cleared terminate.
            if (terminate) {
                terminate();
            }
        }
    });
}

void AppDelegate::applicationShouldHandleReopen() {
    using LaunchRouting::ReopenAction;
    // The order of the decision lives in reopenAction: review launch, then a visible onboarding
    // window, then completed onboarding, then routing.
    switch (LaunchRouting::reopenAction(ReviewLaunch::isActive(m_reviewLaunchMode),
                                        m_onboardingHost->isWindowVisible(), hasCompletedOnboarding())) {
    case ReopenAction::none:
        break;
    case ReopenAction::bringOnboardingForward:
        m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
        m_onboardingHost->bringForward();
        break;
    case ReopenAction::openMenuBarMenu:
        openMenuBarPopoverAfterOnboarding();
        break;
    case ReopenAction::routeToOnboarding:
        // The task runs on its own, so this call returns before the route is known.
        routeReopen();
        break;
    }
}

QCoro::Task<> AppDelegate::routeReopen() {
    QPointer<AppDelegate> self(this);
    const LaunchRoute route = co_await evaluateLaunchRoute();
    if (!self) {
        co_return;
    }
    // Unlike the launch, a reopen always opens a step, even when the route is app, because
    // stepForRoute never returns an empty result.
    presentLoginFirstFlow(
        LaunchRouting::stepForRoute(route, [this] { return requiredPermissionsMissing(); }));
}

void AppDelegate::application(const QList<QUrl>& urls) {
    for (const QUrl& url : urls) {
        handleAuthURL(url);
    }
}

void AppDelegate::handleAuthURL(const QUrl& url) {
    // Any URL other than a sign-in return is dropped without a trace line or a log entry.
    if (!URLSchemeRouter::isSignInReturn(url)) {
        return;
    }
    bool resumed = false;
    // The test seam takes precedence over the account bridge. With neither one, the return counts
    // as not resumed.
    if (resumeSignIn) {
        resumed = resumeSignIn(url);
    } else if (VeldaneAccountBridge* bridge = sharedVeldaneAccountBridge) {
        resumed = bridge->manager().resume(url);
    }
    LaunchTrace::line(
        QStringLiteral("sign-in return host=%1 resumed=%2")
            .arg(url.host().toLower(), resumed ? QStringLiteral("true") : QStringLiteral("false")));
    // Never the address itself: its query carries the authorization code and state.
    DiagnosticLog::info(resumed ? QStringLiteral("Sign-in return received; the waiting sign-in took it.")
                                : QStringLiteral("Sign-in return received; no sign-in was waiting for it."));
    if (!resumed) {
        return;
    }
    // The app becomes regular and raises its window only after a waiting sign-in has accepted the
    // return.
    m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
    VeldaneAccountManager::activateForAuthReturn(onboardingWindow());
}

void AppDelegate::handleInstanceMessages(const QStringList& messages) {
    if (QuitPhase::nobodyCanAnswer()) {
        // A second start during a quit: the menu or window it would bring up would open while the
        // app goes away.
        DiagnosticLog::info(QStringLiteral("instance: message ignored: quitting"));
        return;
    }
    // Messages can arrive before the launch callback has run; they wait for it.
    if (!m_didFinishLaunching) {
        m_pendingInstanceMessages.append(messages);
        return;
    }
    // Open-URL messages are collected and handed over together after the loop, so the other
    // messages in the batch run first.
    QList<QUrl> urls;
    for (const QString& message : messages) {
        if (message == QLatin1String(SingleInstance::reopenMessage)) {
            LaunchTrace::line(QStringLiteral("instance: reopen"));
            applicationShouldHandleReopen();
        } else if (message == QLatin1String(SingleInstance::activateMessage)) {
            LaunchTrace::line(QStringLiteral("instance: activate"));
            bringWindowsForward();
            applicationDidBecomeActive();
        } else if (message.startsWith(QLatin1String(SingleInstance::showStepPrefix))) {
            // The step name follows the prefix and is compared with stepName for each of the three
            // steps; a name that matches none of them does nothing.
            const QString name = message.mid(qsizetype(qstrlen(SingleInstance::showStepPrefix)));
            for (LoginFirstStep step :
                 {LoginFirstStep::signIn, LoginFirstStep::permissions, LoginFirstStep::demo}) {
                if (stepName(step) == name) {
                    LaunchTrace::line(QStringLiteral("instance: show-step ") + name);
                    presentLoginFirstFlow(step);
                }
            }
        } else if (message.startsWith(QLatin1String(SingleInstance::openURLPrefix))) {
            LaunchTrace::line(QStringLiteral("instance: open-url"));
            // The rest of the message is parsed as a URL; handleAuthURL later drops anything that
            // is not a sign-in return.
            urls.append(QUrl(message.mid(qsizetype(qstrlen(SingleInstance::openURLPrefix)))));
        }
    }
    if (!urls.isEmpty()) {
        application(urls);
    }
}

void AppDelegate::bringWindowsForward() {
    // Only windows already visible are raised; hidden windows, or windows that were never created,
    // stay as they are.
    if (HostedWindow* settings = settingsWindow(); settings && settings->isVisible()) {
        WindowPlacement::bringToFront(settings);
    }
    if (m_onboardingHost->isWindowVisible()) {
        m_onboardingHost->bringForward();
    }
}

void AppDelegate::handleWake() {
    LaunchTrace::line(QStringLiteral("wake"));
    if (SyncService* sync = sharedSyncService) {
        sync->catchUpSweep();
    }
}

void AppDelegate::handleRelaunchOnboarding() {
    // An existing onboarding window is raised. Only when there is none does the flow start again
    // at sign-in.
    if (onboardingWindow()) {
        m_onboardingHost->bringForward();
    } else {
        presentLoginFirstFlow(LoginFirstStep::signIn);
    }
}

void AppDelegate::handleSelectSettingsPane(SettingsPane pane) {
    if (isKnownPane(pane)) {
        selectSettingsPane(pane);
    }
}

void AppDelegate::presentLoginFirstFlow(LoginFirstStep step) {
    LaunchTrace::line(QStringLiteral("onboarding window at %1").arg(stepName(step)));
    m_onboardingHost->present(step);
}

void AppDelegate::completeOnboarding() {
    // Once this is marked done, a reopen opens the tray menu instead of routing to onboarding.
    UserDefaults::standard().setValue(onboardingCompletedKey, true);
    m_onboardingHost->close();
    openMenuBarPopoverAfterOnboarding();
}

void AppDelegate::openSettingsWindow() {
    LaunchTrace::line(QStringLiteral("settings window"));
    m_settingsHost->open();
}

void AppDelegate::selectSettingsPane(SettingsPane pane) {
    m_settingsHost->selectPane(pane);
}

void AppDelegate::openMenuBarPopoverAfterOnboarding() {
    // The timer is tied to this object, so the menu does not open if the delegate is destroyed
    // within the 450 ms.
    QTimer::singleShot(450, this, [this] { m_chrome.openStatusMenu(); });
}
