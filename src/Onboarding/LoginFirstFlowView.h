#pragma once

#include "Onboarding/LoginFirstStep.h"
#include "VeldaneAccount/OAuthDriver.h"
#include "VeldaneAccount/VeldaneSignInScreen.h"

#include <QImage>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

class AccountSessionService;
class AppSettings;
class DemoStepView;
class GlobalShortcutRegistrar;
class LoginFirstFlowModel;
class NetworkReachabilityService;
class PermissionService;
class PermissionsStepView;
class SIWAConsentConfirmView;
class VeldaneAccountBridge;

// The onboarding window's content: the screen of the model's step (sign-in, consent, permissions,
// a first capture) on the dark background, and what each screen does. A step's screen is built
// new each time the step is entered; what the flow remembers across steps lives here.
class LoginFirstFlowView : public QWidget {
    Q_OBJECT
public:
    using ProviderHint = OAuthDriver::ProviderHint;

    struct Services {
        AppSettings* settings = nullptr;
        PermissionService* permissionService = nullptr;
        AccountSessionService* accountSessionService = nullptr;
        VeldaneAccountBridge* veldaneAccountBridge = nullptr;
        // Where the capture shortcut's keys are kept; the default keys are shown without it.
        GlobalShortcutRegistrar* shortcuts = nullptr;
        // The process's network monitor when none is given.
        NetworkReachabilityService* reachability = nullptr;
    };
    struct Callbacks {
        // Called once, when the flow has finished.
        std::function<void()> onComplete;
        // Called on every change of the model's step.
        std::function<void(LoginFirstStep)> resizeHostWindow;
        // The window the flow is shown in, for dialogs anchored to it.
        std::function<QWidget*()> hostWindow;
    };

    static QString appName() { return QStringLiteral("Quillshot"); }

    LoginFirstFlowView(LoginFirstFlowModel& model, Services services, Callbacks callbacks,
                       QWidget* parent = nullptr);
    ~LoginFirstFlowView() override;

    // The window showing the flow was closed: a demo capture already made finishes onboarding at
    // once, anything else still running (a sign-in) ends without changing anything, and captures
    // are presented as usual again.
    void hostWindowDidClose();

    // ---- Sign-in step ----
    VeldaneSignInScreen::Phase signInPhase() const;
    // Starts a sign-in with the provider unless one is running; returns at once.
    void signIn(ProviderHint provider);
    // After authentication: the permissions step or the demo.
    void routePostAuth();
    // The message a failed sign-in shows.
    static QString friendlyError(const std::exception& error);
    // The error's case and values for log lines and events, e.g. "serverError(status: 500, code: nil)".
    static QString errorText(const std::exception& error);

    // ---- Permissions step ----
    // The permissions step when Screen Recording is missing or waits for a relaunch, else the demo.
    void advanceToPermissionsOrComplete();
    // Turns starting at login on or off; a failure is logged and the switch shows the real state.
    void setLaunchAtLogin(bool enabled);
    bool launchAtLogin() const { return m_launchAtLogin; }

    // ---- Demo step ----
    void handleDemoCaptureCompleted(const QImage& image, const QUrl& fileURL);
    // Ends the flow once, and only from the demo step.
    void finishDemo(bool captured);
    QString captureShortcutDisplay() const;

    bool didShowLogin() const { return m_didShowLogin; }
    bool demoCaptured() const { return m_demoCaptured; }
    const QImage& demoThumbnail() const { return m_demoThumbnail; }
    bool didFinishDemo() const { return m_didFinishDemo; }

    // The current step's screen; the typed ones are null on other steps.
    QWidget* stepPage() const { return m_page; }
    VeldaneSignInScreen* signInScreen() const;
    PermissionsStepView* permissionsView() const;
    SIWAConsentConfirmView* consentView() const;
    DemoStepView* demoView() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> runSignIn(ProviderHint provider);
    void afterSignIn(ProviderHint provider);
    void reportSignInFailure(std::exception_ptr failure);
    void complete();

    void changeStep(LoginFirstStep step);
    void installPage(LoginFirstStep step);
    QWidget* buildPage(LoginFirstStep step);
    void pageAppeared();
    void stopSuppressingDemoPresentation();
    void refreshSignInPhase();
    // The switch's position; a change runs setLaunchAtLogin with it.
    void setLaunchAtLoginState(bool enabled);
    NetworkReachabilityService& reachability() const;

    QPointer<LoginFirstFlowModel> m_model;
    QPointer<AppSettings> m_settings;
    QPointer<PermissionService> m_permissions;
    QPointer<AccountSessionService> m_session;
    QPointer<VeldaneAccountBridge> m_bridge;
    QPointer<GlobalShortcutRegistrar> m_shortcuts;
    QPointer<NetworkReachabilityService> m_reachability;
    Callbacks m_callbacks;
    LoginFirstStep m_shownStep;
    QWidget* m_page = nullptr;
    bool m_pageAppeared = false;
    bool m_closed = false;

    bool m_didShowLogin = false;
    bool m_launchAtLogin = false;
    bool m_demoCaptured = false;
    QImage m_demoThumbnail;
    bool m_didFinishDemo = false;
    // This view set the settings' flag that keeps the next capture's editor and preview closed.
    bool m_suppressingPresentation = false;
};
