/*
 * Drives the first-launch flow on screen. Each change of the model's step deletes the old page and
 * builds a fresh screen, while the model's working and error signals and network changes repaint
 * only the sign-in phase. Sign-in runs as a coroutine that tries the native Apple sheet first and
 * falls back to the session service. It then sends new Apple users to consent and everyone else to
 * permissions or the demo. The demo step sets a settings flag that keeps the capture's editor
 * closed, and leaving the step, closing or destruction clears it again. A demo capture or a demo
 * button ends the flow through complete(), at most once.
 */
#include "Onboarding/LoginFirstFlowView.h"

#include "App/AppNotifications.h"
#include "Models/AppSettings.h"
#include "Models/GlobalShortcut.h"
#include "Onboarding/DemoStepView.h"
#include "Onboarding/LoginFirstFlowModel.h"
#include "Onboarding/OnboardingColors.h"
#include "Onboarding/PermissionsStepView.h"
#include "Onboarding/SIWAConsentConfirmView.h"
#include "Platform/AutostartService.h"
#include "Platform/GlobalShortcutRegistrar.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/AuthError.h"
#include "Services/DiagnosticLog.h"
#include "Services/NetworkReachabilityService.h"
#include "Services/PermissionService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/NextTurn.h"
#include "Utilities/ServiceEndpoints.h"
#include "Views/QuillshotLogo.h"

#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How long the captured result stays on screen before the flow finishes by itself.
constexpr int demoFinishDelayMs = 1500;

const QString kCancelled = QStringLiteral("Sign-in was cancelled. Try again.");
const QString kNetwork = QStringLiteral("Can't reach the network. Check your connection and try again.");
const QString kSomethingWrong = QStringLiteral("Something went wrong. Please try again.");

// Adds the two properties that mark a native Apple attempt to any properties passed in; an
// existing key of the same name is overwritten.
QVariantMap nativeAppleProperties(QVariantMap properties = {})
{
    properties.insert(QStringLiteral("transport"), QStringLiteral("siwa_native"));
    properties.insert(QStringLiteral("provider_hint"), QStringLiteral("apple"));
    return properties;
}

// The error's own message, as it would show it.
QString localizedDescription(const std::exception& error)
{
    // Both app error types give their own description; any other exception falls back to what().
    if (const auto* veldane = dynamic_cast<const VeldaneError*>(&error)) {
        return veldane->description();
    }
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        return appError->description();
    }
    return QString::fromUtf8(error.what());
}

QString quoted(const std::optional<QString>& value)
{
    // Wraps a present value in double quotes and renders an absent one as nil, so a detail of
    // timeout becomes "timeout" inside the parentheses.
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("nil");
}

QString authErrorText(const AuthError& error)
{
    // Names the error's case and, for http and transport, its values; e.g. status 401 with no
    // detail gives http(status: 401, reason: nil).
    switch (error.code()) {
    case AuthError::Code::http:
        return QStringLiteral("http(status: %1, reason: %2)").arg(error.status()).arg(quoted(error.detail()));
    case AuthError::Code::transport:
        return QStringLiteral("transport(underlying: %1)").arg(quoted(error.detail()));
    case AuthError::Code::notSignedIn:
        return QStringLiteral("notSignedIn");
    case AuthError::Code::unavailable:
        return QStringLiteral("unavailable");
    case AuthError::Code::sessionExpired:
        return QStringLiteral("sessionExpired");
    case AuthError::Code::invalidResponse:
        return QStringLiteral("invalidResponse");
    }
    // Reached only for a code outside the listed cases, giving an empty string.
    return {};
}

bool mentionsCancel(const QString& text)
{
    // A case-insensitive substring test, so both "Cancelled" and "user canceled" match.
    return text.toLower().contains(QLatin1String("cancel"));
}

} // namespace

LoginFirstFlowView::LoginFirstFlowView(LoginFirstFlowModel& model, Services services, Callbacks callbacks,
                                       QWidget* parent)
    : QWidget(parent)
    , m_model(&model)
    , m_settings(services.settings)
    , m_permissions(services.permissionService)
    , m_session(services.accountSessionService)
    , m_bridge(services.veldaneAccountBridge)
    , m_shortcuts(services.shortcuts)
    , m_reachability(services.reachability)
    , m_callbacks(std::move(callbacks))
    , m_shownStep(model.step())
    , m_launchAtLogin(AutostartService::standard().isEnabled())
{
    // The palette colours the page, its links and its highlights; autofill makes the background
    // colour actually paint.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, OnboardingColors::background());
    palette.setColor(QPalette::Highlight, OnboardingColors::coral());
    palette.setColor(QPalette::Link, OnboardingColors::coral());
    palette.setColor(QPalette::WindowText, OnboardingColors::primaryText());
    setPalette(palette);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Step changes rebuild the page; working and error changes only refresh the sign-in screen's
    // phase, which does nothing on other steps.
    connect(&model, &LoginFirstFlowModel::stepChanged, this, &LoginFirstFlowView::changeStep);
    connect(&model, &LoginFirstFlowModel::isWorkingChanged, this, &LoginFirstFlowView::refreshSignInPhase);
    connect(&model, &LoginFirstFlowModel::errorMessageChanged, this, &LoginFirstFlowView::refreshSignInPhase);
    // The reachability service tells views when the network comes and goes, so the offline card
    // shows and hides by itself.
    connect(&reachability(), &NetworkReachabilityService::isOnlineChanged, this,
            &LoginFirstFlowView::refreshSignInPhase);
    // Every completed capture in the app arrives here; the handler ignores all but the first one
    // made on the demo step.
    connect(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted, this,
            &LoginFirstFlowView::handleDemoCaptureCompleted);
    // Without a registrar the demo shows only the default keys.
    if (m_shortcuts) {
        connect(m_shortcuts, &GlobalShortcutRegistrar::shortcutChanged, this, [this] {
            if (DemoStepView* demo = demoView()) {
                demo->setCaptureShortcut(captureShortcutDisplay());
            }
        });
    }
    // The first page is built for the model's starting step; its appear logic waits for showEvent
    // when the widget is not yet visible.
    installPage(model.step());
}

LoginFirstFlowView::~LoginFirstFlowView()
{
    // Destroyed on the demo step without a close first: the next real capture must still open its
    // editor or preview.
    stopSuppressingDemoPresentation();
}

void LoginFirstFlowView::hostWindowDidClose()
{
    // The demo capture was made: closing the window during the short look at it must not leave
    // onboarding to be done again at the next launch.
    if (m_demoCaptured && !m_didFinishDemo) {
        // finishDemo must run before m_closed is set, because it returns early on a closed view.
        finishDemo(true);
    }
    // From here on, sign-in results, consent completion, capture notifications and page
    // appearances are ignored.
    m_closed = true;
    stopSuppressingDemoPresentation();
}

NetworkReachabilityService& LoginFirstFlowView::reachability() const
{
    // Falls back to the process-wide shared service when none was injected.
    return m_reachability ? *m_reachability : NetworkReachabilityService::shared();
}

VeldaneSignInScreen* LoginFirstFlowView::signInScreen() const
{
    // qobject_cast yields null when the current page is of another type, so each typed accessor is
    // null except on its own step.
    return qobject_cast<VeldaneSignInScreen*>(m_page);
}

PermissionsStepView* LoginFirstFlowView::permissionsView() const
{
    return qobject_cast<PermissionsStepView*>(m_page);
}

SIWAConsentConfirmView* LoginFirstFlowView::consentView() const
{
    return qobject_cast<SIWAConsentConfirmView*>(m_page);
}

DemoStepView* LoginFirstFlowView::demoView() const
{
    return qobject_cast<DemoStepView*>(m_page);
}

// ---- Steps ----

void LoginFirstFlowView::changeStep(LoginFirstStep step)
{
    // m_shownStep still holds the previous step at this point.
    if (m_shownStep == LoginFirstStep::demo) {
        // Leaving the demo: a capture from now on is presented as usual.
        stopSuppressingDemoPresentation();
    }
    m_shownStep = step;
    if (step != LoginFirstStep::signIn) {
        // The next visit to the sign-in step reports itself again.
        m_didShowLogin = false;
    }
    // The resize callback runs only after the new page is in the layout.
    installPage(step);
    if (m_callbacks.resizeHostWindow) {
        m_callbacks.resizeHostWindow(step);
    }
}

void LoginFirstFlowView::installPage(LoginFirstStep step)
{
    // The old screen goes on a later turn: this may run inside one of its own presses.
    if (m_page) {
        // Hidden at once so the old and new pages never show together while deletion waits.
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = buildPage(step);
    layout()->addWidget(m_page);
    // Reset so the new page's appear logic runs once: now if visible, otherwise at the next
    // showEvent.
    m_pageAppeared = false;
    if (isVisible()) {
        pageAppeared();
    }
}

QWidget* LoginFirstFlowView::buildPage(LoginFirstStep step)
{
    switch (step) {
    case LoginFirstStep::signIn: {
        // The three callbacks start a sign-in, cancel the session's pending sign-in and clear the
        // error message; the starting phase is taken from the model and network at build time.
        return new VeldaneSignInScreen(
            QuillshotLogo::icon(), appName(),
            QStringLiteral("Capture, mark up, and share \u2014 everywhere."),
            VeldaneProviderButtonStyle::dark(OnboardingColors::coral()), signInPhase(),
            ServiceEndpoints::privacyPolicy(), ServiceEndpoints::termsOfService(),
            [this](ProviderHint provider) { signIn(provider); },
            [this] {
                if (m_session) {
                    m_session->cancelPendingSignIn();
                }
            },
            [this] {
                if (m_model) {
                    m_model->setErrorMessage(std::nullopt);
                }
            },
            this);
    }
    case LoginFirstStep::consentConfirm:
        return new SIWAConsentConfirmView(
            m_bridge,
            [this] {
                // A window closed while the records went out leads nowhere.
                if (!m_closed) {
                    routePostAuth();
                }
            },
            SignupConsentService::defaultOptions(), this);
    case LoginFirstStep::permissions: {
        // Without a permission service the step shows an empty placeholder page.
        if (!m_permissions) {
            return new QWidget(this);
        }
        PermissionsStepView::Actions actions;
        actions.requestScreenRecording = [this] {
            if (m_permissions) {
                m_permissions->requestPermission(true);
            }
        };
        actions.requestMicrophone = [this] {
            if (!m_permissions) {
                return;
            }
            // The callback holds a QPointer, so a permission service destroyed before the answer
            // arrives is not touched.
            m_permissions->requestMicrophonePermission(
                [permissions = QPointer<PermissionService>(m_permissions)](bool granted) {
                    // Refused: the service explains where microphone access comes from.
                    if (!granted && permissions) {
                        permissions->openMicrophoneSettings();
                    }
                });
        };
        // Goes through setLaunchAtLoginState so the remembered value, the switch and the autostart
        // entry stay in step.
        actions.launchAtLoginChanged = [this](bool enabled) { setLaunchAtLoginState(enabled); };
        actions.relaunch = [this] {
            Analytics::track(QStringLiteral("permission_relaunch_accepted"),
                             {{QStringLiteral("permission"), QStringLiteral("screen_recording")}});
            if (m_permissions) {
                m_permissions->relaunchApp();
            }
        };
        // Continue moves straight to the demo without rechecking permissions.
        actions.continueToDemo = [this] {
            if (m_model) {
                m_model->go(LoginFirstStep::demo);
            }
        };
        // The switch starts at the value remembered across page rebuilds.
        return new PermissionsStepView(*m_permissions, m_launchAtLogin, std::move(actions), this);
    }
    case LoginFirstStep::demo: {
        // Skip finishes with captured false, Finish with captured true.
        auto* demo = new DemoStepView(
            captureShortcutDisplay(), [this] { finishDemo(false); }, [this] { finishDemo(true); }, this);
        // A capture made before this demo page was built is shown again on the new page.
        if (m_demoCaptured) {
            demo->showCaptured(m_demoThumbnail);
        }
        return demo;
    }
    }
    // Only reached for a step value outside the listed cases.
    return new QWidget(this);
}

void LoginFirstFlowView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first showing counts: coming back from minimised is no new visit to the step (and
    // must not cancel a sign-in waiting in the browser).
    if (!m_pageAppeared) {
        pageAppeared();
    }
}

void LoginFirstFlowView::pageAppeared()
{
    // Marked before the closed check, so a closed view does not run this again on a later showing.
    m_pageAppeared = true;
    if (m_closed) {
        return;
    }
    // Step-specific work: login analytics once per visit, a permissions recheck, or turning on
    // demo suppression.
    switch (m_shownStep) {
    case LoginFirstStep::signIn:
        if (!m_didShowLogin) {
            m_didShowLogin = true;
            Analytics::track(QStringLiteral("login_screen_shown"));
        }
        // A browser sign-in left waiting from elsewhere is abandoned.
        if (m_session) {
            m_session->cancelPendingSignIn();
        }
        break;
    case LoginFirstStep::permissions:
        if (m_permissions) {
            m_permissions->checkPermission();
            m_permissions->refreshMicrophonePermission();
        }
        // Syncs the switch with the real autostart state each time the step appears; a difference
        // also calls setLaunchAtLogin with that same value.
        setLaunchAtLoginState(AutostartService::standard().isEnabled());
        break;
    case LoginFirstStep::demo:
        if (m_settings) {
            // m_suppressingPresentation records that this view set the flag, so only a flag it set
            // itself is cleared later.
            m_settings->suppressPresentationForOnboardingDemoCapture = true;
            m_suppressingPresentation = true;
        }
        Analytics::track(QStringLiteral("onboarding_demo_shown"));
        break;
    case LoginFirstStep::consentConfirm:
        break;
    }
}

void LoginFirstFlowView::stopSuppressingDemoPresentation()
{
    // Clears the settings flag only when this view set it, so repeated calls, or calls without a
    // demo visit, leave the settings alone.
    if (m_suppressingPresentation && m_settings) {
        m_settings->suppressPresentationForOnboardingDemoCapture = false;
    }
    m_suppressingPresentation = false;
}

// ---- Sign-in step ----

VeldaneSignInScreen::Phase LoginFirstFlowView::signInPhase() const
{
    // Busy beats offline, offline beats error, and error beats ready, so an error message stays
    // hidden while offline and returns once back online.
    if (m_model && m_model->isWorking()) {
        return VeldaneSignInScreen::Phase::busy();
    }
    if (!reachability().isOnline()) {
        return VeldaneSignInScreen::Phase::offline();
    }
    if (m_model && m_model->errorMessage()) {
        return VeldaneSignInScreen::Phase::error(*m_model->errorMessage());
    }
    return VeldaneSignInScreen::Phase::ready();
}

void LoginFirstFlowView::refreshSignInPhase()
{
    // Only the sign-in screen has a phase; on other steps the refresh does nothing.
    if (VeldaneSignInScreen* screen = signInScreen()) {
        screen->setPhase(signInPhase());
    }
}

void LoginFirstFlowView::signIn(ProviderHint provider)
{
    // A second press while a sign-in is working, or after the window closed, is ignored.
    if (!m_model || m_model->isWorking() || m_closed) {
        return;
    }
    m_model->setErrorMessage(std::nullopt);
    m_model->setWorking(true);
    // The task is not awaited, so signIn returns while the sign-in continues.
    runSignIn(provider);
}

QCoro::Task<> LoginFirstFlowView::runSignIn(ProviderHint provider)
{
    // The QPointer detects the view being destroyed while suspended; after each await, members are
    // touched only once live() holds.
    const QPointer<LoginFirstFlowView> self(this);
    // Whether the view can still act on what the sign-in brought: a closed window changes nothing.
    const auto live = [self] { return self && !self->m_closed && self->m_model; };
    std::exception_ptr failure;

    // The native Apple sheet where the desktop has one; without it Apple goes through the browser.
    const QPointer<VeldaneAccountBridge> bridge = m_bridge;
    // Taken only for Apple when the bridge exists and its manager reports the native sheet
    // available.
    if (provider == ProviderHint::apple && bridge && bridge->manager().isSignInWithAppleAvailable()) {
        // The host window callback comes first and the bridge's anchor second; with neither, Apple
        // uses the browser path below.
        QPointer<QWidget> anchor = m_callbacks.hostWindow ? m_callbacks.hostWindow() : nullptr;
        if (!anchor) {
            anchor = bridge->presentationAnchor();
        }
        if (anchor) {
            Analytics::track(QStringLiteral("auth_started"), nativeAppleProperties());
            bool signedIn = false;
            try {
                auto signingIn = bridge->manager().signInWithApple(anchor, std::nullopt);
                co_await std::move(signingIn);
                signedIn = true;
            } catch (...) {
                failure = std::current_exception();
            }
            // After resuming, a destroyed or closed view or a lost model drops the result, and
            // working is left as it was.
            if (!live()) {
                co_return;
            }
            if (signedIn) {
                QVariantMap properties = nativeAppleProperties();
                if (bridge) {
                    // is_new_user is added only when the manager knows the answer.
                    if (const std::optional<bool> isNew = bridge->manager().lastAppleSignInIsNewUser()) {
                        properties.insert(QStringLiteral("is_new_user"), *isNew);
                    }
                }
                Analytics::track(QStringLiteral("auth_completed"), properties);
                afterSignIn(provider);
                // Working is cleared only after afterSignIn has moved the model on.
                m_model->setWorking(false);
                co_return;
            }
            try {
                // Sorts the native failure: a cancel ends quietly, any other VeldaneError falls
                // through to the browser, and anything else is reported.
                std::rethrow_exception(failure);
            } catch (const VeldaneError& error) {
                if (error.code() == VeldaneError::Code::authorizationCancelled) {
                    m_model->setWorking(false);
                    co_return;
                }
                // Any other failure of the sheet: the browser takes over for Apple.
                Analytics::track(QStringLiteral("auth_failed"),
                                 nativeAppleProperties({{QStringLiteral("reason"), errorText(error)}}));
                // Cleared so that a browser attempt which succeeds is not taken for a failure
                // below.
                failure = nullptr;
            } catch (...) {
                reportSignInFailure(failure);
                m_model->setWorking(false);
                co_return;
            }
        }
    }

    // Reached for every non-Apple provider, for Apple without the native sheet or an anchor, and
    // after a native VeldaneError other than a cancel.
    const QPointer<AccountSessionService> session = m_session;
    try {
        if (!session) {
            // A missing session service becomes an unavailable AuthError and is reported like any
            // other failure.
            throw AuthError::unavailable();
        }
        auto signingIn = session->signIn(provider);
        co_await std::move(signingIn);
        // The account manager's new state reaches the session service on a later turn.
        co_await NextTurn{};
    } catch (...) {
        failure = std::current_exception();
    }
    if (!live()) {
        co_return;
    }
    // A success that leaves the session unauthenticated shows neither an error nor a next step;
    // clearing working returns the screen to ready or offline.
    if (failure) {
        reportSignInFailure(failure);
    } else if (session && session->isAuthenticated()) {
        afterSignIn(provider);
    }
    if (m_model) {
        m_model->setWorking(false);
    }
}

void LoginFirstFlowView::afterSignIn(ProviderHint provider)
{
    Analytics::track(QStringLiteral("sign_in_completed"),
                     {{QStringLiteral("provider"), OAuthDriver::rawValue(provider)}});
    // Only a native Apple sign-in known to have created a new user goes to consent; an unknown
    // answer counts as not new.
    if (m_bridge && m_bridge->manager().lastAppleSignInIsNewUser().value_or(false) && m_model) {
        m_model->go(LoginFirstStep::consentConfirm);
        return;
    }
    routePostAuth();
}

void LoginFirstFlowView::routePostAuth()
{
    advanceToPermissionsOrComplete();
}

void LoginFirstFlowView::reportSignInFailure(std::exception_ptr failure)
{
    // kind and text feed only the log line; message is what the screen shows, defaulting to the
    // generic text.
    QString kind;
    QString message = kSomethingWrong;
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const AuthError& error) {
        // A transport error whose detail mentions cancel is treated as a cancellation: nothing is
        // logged or shown.
        if (error.code() == AuthError::Code::transport &&
            mentionsCancel(error.detail().value_or(QString()))) {
            return;
        }
        kind = QStringLiteral("AuthError");
        text = errorText(error);
        message = friendlyError(error);
    } catch (const VeldaneError& error) {
        // Cancellations return before logging, so the error message cleared at the start of the
        // sign-in stays empty.
        if (error.code() == VeldaneError::Code::authorizationCancelled) {
            return;
        }
        kind = QStringLiteral("VeldaneError");
        text = errorText(error);
        message = friendlyError(error);
    } catch (const std::exception& error) {
        // Any other exception whose description mentions cancel is also dropped silently.
        if (mentionsCancel(localizedDescription(error))) {
            return;
        }
        kind = QStringLiteral("unexpected");
        text = errorText(error);
        message = friendlyError(error);
    } catch (...) {
        // An exception not derived from std::exception gets the generic message and the text
        // unknown.
        kind = QStringLiteral("unexpected");
        text = QStringLiteral("unknown");
    }
    // Every other failure is logged, e.g. "auth.signin: sign-in failed (AuthError): http(status:
    // 500, reason: nil)".
    DiagnosticLog::warn(QStringLiteral("auth.signin: sign-in failed (%1): %2").arg(kind, text));
    if (m_model) {
        m_model->setErrorMessage(message);
    }
}

QString LoginFirstFlowView::friendlyError(const std::exception& error)
{
    // Matching is on the lowered description: "Network connection lost" gives the network text,
    // "Request canceled" the cancelled text.
    const QString description = localizedDescription(error);
    const QString lowered = description.toLower();
    if (lowered.contains(QLatin1String("cancel"))) {
        return kCancelled;
    }
    if (lowered.contains(QLatin1String("network")) || lowered.contains(QLatin1String("offline"))) {
        return kNetwork;
    }
    // Only the two app error types carry descriptions meant for users; any other exception's
    // what() becomes the generic text, as does an empty description.
    const bool hasUserFacingDescription =
        dynamic_cast<const VeldaneError*>(&error) || dynamic_cast<const AppError*>(&error);
    return hasUserFacingDescription && !description.isEmpty() ? description : kSomethingWrong;
}

QString LoginFirstFlowView::errorText(const std::exception& error)
{
    // A VeldaneError uses the session service's format, an AuthError its case name and values, and
    // anything else its description.
    if (const auto* veldane = dynamic_cast<const VeldaneError*>(&error)) {
        return AccountSessionService::errorText(*veldane);
    }
    if (const auto* auth = dynamic_cast<const AuthError*>(&error)) {
        return authErrorText(*auth);
    }
    return localizedDescription(error);
}

// ---- Permissions step ----

void LoginFirstFlowView::advanceToPermissionsOrComplete()
{
    if (!m_model) {
        return;
    }
    // Without a permission service the permissions step is chosen, which then shows its empty
    // placeholder.
    bool missing = true;
    if (m_permissions) {
        // Rechecked right before deciding, so a permission granted during sign-in skips the step.
        m_permissions->checkPermission();
        m_permissions->refreshMicrophonePermission();
        // A granted permission still waiting for a relaunch also counts as missing.
        missing = !m_permissions->hasScreenCapturePermission() || m_permissions->needsRelaunch();
    }
    m_model->go(missing ? LoginFirstStep::permissions : LoginFirstStep::demo);
}

void LoginFirstFlowView::setLaunchAtLoginState(bool enabled)
{
    // Returning on an unchanged value keeps the retry in setLaunchAtLogin from looping once the
    // real state matches.
    if (m_launchAtLogin == enabled) {
        return;
    }
    m_launchAtLogin = enabled;
    if (PermissionsStepView* permissions = permissionsView()) {
        permissions->showLaunchAtLogin(enabled);
    }
    setLaunchAtLogin(enabled);
}

void LoginFirstFlowView::setLaunchAtLogin(bool enabled)
{
    AutostartService& autostart = AutostartService::standard();
    // setEnabled returns a message only on failure; an empty optional means the change took
    // effect.
    if (const std::optional<QString> failure = autostart.setEnabled(enabled)) {
        DiagnosticLog::warn(QStringLiteral("launch_at_login: autostart operation failed: ") + *failure);
        // The switch shows what is really there; if that differs, the change is applied in turn.
        setLaunchAtLoginState(autostart.isEnabled());
        return;
    }
    // Tracked only after a change that succeeded.
    Analytics::track(QStringLiteral("launch_at_login_toggled"),
                     {{QStringLiteral("enabled"), enabled},
                      {QStringLiteral("source"), QStringLiteral("onboarding_ready")}});
}

// ---- Demo step ----

QString LoginFirstFlowView::captureShortcutDisplay() const
{
    // Uses the registrar's text for the main capture shortcut, or the default keys in native form
    // when there is no registrar or its text is empty.
    const QString name = GlobalShortcut::captureMain().name;
    const QString keys = m_shortcuts ? m_shortcuts->displayText(name) : QString();
    return keys.isEmpty() ? GlobalShortcut::captureMain().defaultKeys.toString(QKeySequence::NativeText)
                          : keys;
}

void LoginFirstFlowView::handleDemoCaptureCompleted(const QImage& image, const QUrl&)
{
    // Only the first capture on the demo step of an open, unfinished flow counts; later or
    // off-step captures are ignored.
    if (m_closed || !m_model || m_model->step() != LoginFirstStep::demo || m_demoCaptured ||
        m_didFinishDemo) {
        return;
    }
    m_demoCaptured = true;
    // Kept so that a rebuilt demo page can show the capture again.
    m_demoThumbnail = image;
    if (DemoStepView* demo = demoView()) {
        demo->showCaptured(image);
    }
    // Tied to this view: a window closed before then has finished the demo on its way out.
    QTimer::singleShot(demoFinishDelayMs, this, [this] { finishDemo(true); });
}

void LoginFirstFlowView::finishDemo(bool captured)
{
    // Both the timer and the demo's buttons can call this; the step check and the flag let only
    // the first call through.
    if (m_closed || m_didFinishDemo || !m_model || m_model->step() != LoginFirstStep::demo) {
        return;
    }
    m_didFinishDemo = true;
    Analytics::track(QStringLiteral("onboarding_demo_completed"), {{QStringLiteral("captured"), captured}});
    complete();
}

void LoginFirstFlowView::complete()
{
    Analytics::track(QStringLiteral("onboarding_completed"),
                     {{QStringLiteral("method"), QStringLiteral("login_first")}});
    // Without an onComplete callback, finishing only records the analytics events.
    if (m_callbacks.onComplete) {
        m_callbacks.onComplete();
    }
}
