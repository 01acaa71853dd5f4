/*
 * Keeps the app's view of the account (its id and email, whether a sign-in is running, whether the
 * launch restore has finished) in step with the account manager reached through a
 * VeldaneAccountBridge. attach subscribes to the manager's state changes, which are applied on the
 * main thread in a later turn, and starts the launch restore; launchRoute and awaitLaunchRestore
 * let start-up wait on it. Sign-in, sign-out and restore run as QCoro tasks that keep QPointers
 * and check them after each await, since the service or the bridge may be destroyed meanwhile. It
 * also builds request headers from the keyring session and turns account errors into log codes and
 * user messages.
 */
#include "Services/AccountSessionService.h"

#include "Services/Analytics.h"
#include "Services/AuthError.h"
#include "Services/DiagnosticLog.h"
#include "Services/SyncService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/NextTurn.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/UserDefaults.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/SessionRevocation.h"
#include "VeldaneAccount/StoredSession.h"

#include <QCoreApplication>
#include <QNetworkRequest>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <coroutine>

using State = VeldaneAccountManager::State;

namespace {

const QString kDidNotComplete = QStringLiteral("Sign-in didn't complete. Please try again.");
const QString kTransport = QStringLiteral("aswas");

// Runs on the main thread, after what is already queued there.
void onMainThreadLater(std::function<void()> work)
{
    // Queued on the application object, the work runs on that object's thread after the events
    // already posted; with no application it runs at once on the caller's thread.
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    } else {
        work();
    }
}

QString quoted(const std::optional<QString>& value)
{
    // Formats an optional for log text: a detail of rate becomes "rate" in quotes, and nullopt
    // becomes nil.
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("nil");
}

QVariantMap authProperties(const QString& provider, QVariantMap properties = {})
{
    // These two keys overwrite any of the same name already in the passed properties.
    properties.insert(QStringLiteral("auth_transport"), kTransport);
    properties.insert(QStringLiteral("provider_hint"), provider);
    return properties;
}

void trackFailure(const QString& provider, const QString& error)
{
    Analytics::track(QStringLiteral("auth_failed"),
                     authProperties(provider, {{QStringLiteral("error"), error}}));
}

} // namespace

AccountSessionService::AccountSessionService(QObject* parent)
    : QObject(parent)
{
    // now and sleep are members, so the launch-restore wait can be driven by another clock; by
    // default they use the service's Clock and QCoro's timer.
    now = [] { return Clock::now(); };
    sleep = [](std::chrono::milliseconds duration) { return QCoro::sleepFor(duration); };
    clearLegacyAccountDefaults();
}

AccountSessionService::~AccountSessionService() = default;

const QStringList& AccountSessionService::legacyAccountDefaults()
{
    // Settings keys of earlier account storage, listed only so they can be deleted.
    static const QStringList keys = {
        QStringLiteral("quillshot.auth.session"),
        QStringLiteral("quillshot.auth.veldaneAccountID"),
        QStringLiteral("quillshot.auth.email"),
        QStringLiteral("quillshot.auth.pending.metadata"),
        QStringLiteral("quillshot.auth.pending.verifier"),
        QStringLiteral("appleSignIn.userID"),
        QStringLiteral("appleSignIn.email"),
    };
    return keys;
}

void AccountSessionService::clearLegacyAccountDefaults()
{
    SettingsStore& defaults = UserDefaults::standard();
    // Only present keys: each removal writes the settings file.
    for (const QString& key : legacyAccountDefaults()) {
        if (defaults.contains(key)) {
            defaults.remove(key);
        }
    }
}

// ---- State ----

void AccountSessionService::attach(VeldaneAccountBridge* bridge)
{
    m_bridge = bridge;
    if (!bridge) {
        return;
    }
    // Each state is copied into work queued on the main thread, and dropped there if the service
    // has been destroyed by then.
    const QPointer<AccountSessionService> self(this);
    m_managerStateSubscription = bridge->manager().onStateChange([self](const State& state) {
        onMainThreadLater([self, state] {
            if (self) {
                self->applyManagerState(state);
            }
        });
    });
    // The returned task is not kept; it runs on its own after its first wait.
    runLaunchRestore(bridge);
}

void AccountSessionService::applyManagerState(const State& state)
{
    switch (state.kind()) {
    case State::Kind::signingIn:
        // While signing in, the busy flag follows the state's pending value.
        setIsAuthenticating(state.pending());
        break;
    case State::Kind::signedIn:
        setIsAuthenticating(false);
        if (state.account()) {
            const QString id = state.account()->veldaneAccountId().raw();
            // Analytics identify is sent only when the id changes, so repeated signedIn states for
            // the same account do not repeat it.
            if (m_veldaneAccountID != id) {
                setVeldaneAccountID(id);
                identifyAccount();
            }
            setAccountEmail(state.account()->emailPrimary());
        }
        if (syncService) {
            syncService->registerDeviceIfSignedIn(QStringLiteral("sign_in"), false);
            // Uploads wait for a signed-in account, and nothing else wakes them up for one.
            syncService->kickUploader();
        }
        break;
    case State::Kind::failed:
        setIsAuthenticating(false);
        break;
    case State::Kind::signedOut: {
        // Read before the id is cleared, so Analytics is reset only when someone was actually
        // signed in, not on a signedOut state with nobody there.
        const bool wasSignedIn = isSignedIn();
        setIsAuthenticating(false);
        setVeldaneAccountID(std::nullopt);
        setAccountEmail(std::nullopt);
        if (wasSignedIn) {
            Analytics::reset();
        }
        break;
    }
    }
    // Emitted for every state, even when no field changed.
    Q_EMIT accountChangedNotification();
}

VeldaneAccountBridge* AccountSessionService::bridge() const
{
    return m_bridge;
}

bool AccountSessionService::isSignedIn() const
{
    // An empty id counts as signed out.
    return m_veldaneAccountID && !m_veldaneAccountID->isEmpty();
}

bool AccountSessionService::isAuthenticated() const
{
    // "va_123" is signed in and authenticated; any other non-empty id is only signed in.
    return isSignedIn() && m_veldaneAccountID->startsWith(QStringLiteral("va_"));
}

void AccountSessionService::setVeldaneAccountID(std::optional<QString> value)
{
    if (m_veldaneAccountID == value) {
        return;
    }
    m_veldaneAccountID = std::move(value);
    // The atomic flag is a copy of isSignedIn, refreshed every time the id changes.
    m_hasValidAppSession.store(isSignedIn());
    Q_EMIT veldaneAccountIDChanged();
}

void AccountSessionService::setAccountEmail(std::optional<QString> value)
{
    if (m_accountEmail == value) {
        return;
    }
    m_accountEmail = std::move(value);
    Q_EMIT accountEmailChanged();
}

void AccountSessionService::setIsAuthenticating(bool value)
{
    if (m_isAuthenticating == value) {
        return;
    }
    m_isAuthenticating = value;
    Q_EMIT isAuthenticatingChanged();
}

void AccountSessionService::markLaunchRestoreDone()
{
    if (m_didCompleteLaunchRestore) {
        return;
    }
    // One-way: once true it is never reset, and the change signal fires only once.
    m_didCompleteLaunchRestore = true;
    Q_EMIT didCompleteLaunchRestoreChanged();
}

void AccountSessionService::identifyAccount() const
{
    if (m_veldaneAccountID) {
        Analytics::identify(*m_veldaneAccountID);
    }
}

// ---- Launch ----

QCoro::Task<> AccountSessionService::runLaunchRestore(QPointer<VeldaneAccountBridge> bridge)
{
    const QPointer<AccountSessionService> self(this);
    // A task of its own: nothing of it runs inside start-up.
    co_await NextTurn{};
    if (!self) {
        co_return;
    }
    // A missing bridge still marks the restore done, so awaitLaunchRestore does not wait out its
    // whole timeout.
    if (!bridge) {
        markLaunchRestoreDone();
        co_return;
    }
    try {
        // Restore errors are only logged; the restore still counts as done below.
        auto restoring = bridge->restore();
        co_await std::move(restoring);
    } catch (const std::exception& error) {
        // An account library error's what() is its user-facing description.
        DiagnosticLog::warn(QStringLiteral("auth.restore: session restore failed: ") +
                            QString::fromUtf8(error.what()));
    }
    // The restored account arrives as a manager state queued behind this point; let it land
    // first, so "restore done" means the fields are filled.
    co_await NextTurn{};
    if (!self) {
        co_return;
    }
    // Identifies unconditionally here, unlike applyManagerState, which does so only on an id
    // change.
    if (isSignedIn()) {
        identifyAccount();
    }
    markLaunchRestoreDone();
}

QCoro::Task<> AccountSessionService::awaitLaunchRestore()
{
    const QPointer<AccountSessionService> self(this);
    if (m_didCompleteLaunchRestore) {
        co_return;
    }
    // Polls the flag rather than waiting on the change signal, and gives up after
    // launchRestoreTimeout; the task ends the same way whether the restore finished or time ran
    // out.
    const Clock::time_point deadline = now() + launchRestoreTimeout;
    while (now() < deadline) {
        auto pause = sleep(launchRestorePollInterval);
        co_await std::move(pause);
        // The flag is read only after each pause, so completion is noticed up to one poll interval
        // late.
        if (!self || m_didCompleteLaunchRestore) {
            co_return;
        }
    }
}

QCoro::Task<LaunchRoute> AccountSessionService::launchRoute()
{
    const QPointer<AccountSessionService> self(this);
    const QPointer<VeldaneAccountBridge> bridge = m_bridge;
    if (!bridge) {
        // Without a bridge the route rests on the onboarding setting alone: true goes to the app,
        // a missing or false value goes to sign-in.
        DiagnosticLog::warn(QStringLiteral("launch.route step=launchRoute outcome=no_bridge"));
        markLaunchRestoreDone();
        const bool onboarded =
            UserDefaults::standard().boolValue(QStringLiteral("hasCompletedOnboardingV3")).value_or(false);
        co_return onboarded ? LaunchRoute::app : LaunchRoute::signIn;
    }

    std::optional<VeldaneAccount> account;
    try {
        auto reading = bridge->readStoredSessionAhead();
        co_await std::move(reading);
        // The bridge is checked again because it may have been destroyed during the first await.
        if (bridge) {
            auto restoring = bridge->manager().restore(true);
            account = co_await std::move(restoring);
        }
    } catch (...) {
        // A restore that fails counts as nobody signed in.
        account.reset();
    }
    // Computed before the self check so a route can still be returned when the service is gone.
    const LaunchRoute route = account ? LaunchRoute::app : LaunchRoute::signIn;
    if (!self) {
        co_return route;
    }
    if (account) {
        setVeldaneAccountID(account->veldaneAccountId().raw());
        setAccountEmail(account->emailPrimary());
        identifyAccount();
    } else if (isSignedIn()) {
        setVeldaneAccountID(std::nullopt);
        setAccountEmail(std::nullopt);
    }
    DiagnosticLog::info(
        QStringLiteral("launch.route signedIn=%1 route=%2")
            .arg(account ? QStringLiteral("true") : QStringLiteral("false"), rawValue(route)));
    markLaunchRestoreDone();
    co_return route;
}

// ---- Sign-in and sign-out ----

QCoro::Task<> AccountSessionService::signIn(std::optional<ProviderHint> provider)
{
    // Unlike beginSignIn, this throws when the bridge or window is missing and on failure, ends
    // quietly on cancel, and leaves the busy flag to the manager's states.
    const QPointer<VeldaneAccountBridge> bridge = m_bridge;
    if (!bridge) {
        throw AuthError::unavailable();
    }
    const QPointer<QWidget> window = bridge->presentationAnchor();
    if (!window) {
        throw AuthError::unavailable();
    }
    const QString hint = providerHintText(provider);
    Analytics::track(QStringLiteral("auth_started"),
                     authProperties(hint, {{QStringLiteral("source"), QStringLiteral("sign_in")}}));
    std::optional<VeldaneAccount> account;
    try {
        auto signingIn = bridge->manager().signIn(window, provider, std::nullopt);
        account = co_await std::move(signingIn);
    } catch (const VeldaneError& error) {
        // A cancelled sign-in is tracked but not rethrown, so closing the sign-in window ends the
        // task without an error.
        if (error.code() == VeldaneError::Code::authorizationCancelled) {
            trackFailure(hint, QStringLiteral("cancelled"));
            co_return;
        }
        trackFailure(hint, errorText(error));
        throw;
    } catch (const std::exception& error) {
        trackFailure(hint, QString::fromUtf8(error.what()));
        throw;
    }
    Analytics::track(
        QStringLiteral("auth_completed"),
        authProperties(hint, {{QStringLiteral("source"), QStringLiteral("sign_in")},
                              {QStringLiteral("has_email"), !account->emailPrimary().isEmpty()}}));
}

QCoro::Task<SignInResult> AccountSessionService::beginSignIn(std::optional<ProviderHint> provider)
{
    const QPointer<AccountSessionService> self(this);
    const QPointer<VeldaneAccountBridge> bridge = m_bridge;
    const QPointer<QWidget> window = bridge ? bridge->presentationAnchor() : nullptr;
    if (!bridge || !window) {
        co_return SignInResult::failed(AuthError::unavailable().description());
    }
    // The busy flag is raised here, before the manager reports signingIn, and cleared here only on
    // failure; on success the signedIn state clears it.
    setIsAuthenticating(true);
    const QString hint = providerHintText(provider);
    const QVariantMap started =
        authProperties(hint, {{QStringLiteral("source"), QStringLiteral("veldane_account")}});
    Analytics::track(QStringLiteral("auth_started"), started);
    // %1 is filled in later with completed, cancelled or failed.
    const QString line = QStringLiteral("auth.signin step=begin_sign_in outcome=%1 provider=") + hint;

    // Capturing the exception lets the busy flag be cleared once for every failure before it is
    // sorted by type below.
    std::exception_ptr failure;
    try {
        auto signingIn = bridge->manager().signIn(window, provider, std::nullopt);
        co_await std::move(signingIn);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        Analytics::track(QStringLiteral("auth_completed"), started);
        DiagnosticLog::info(line.arg(QStringLiteral("completed")));
        co_return SignInResult::signedIn();
    }

    // Only when the service itself was destroyed during the sign-in is the flag left alone.
    if (self) {
        setIsAuthenticating(false);
    }
    // Tracks the error, logs it with its cause and builds the failed result whose message the user
    // sees.
    const auto failed = [&](const QString& error, const QString& cause, const QString& message) {
        trackFailure(hint, error);
        DiagnosticLog::error(line.arg(QStringLiteral("failed")) + QStringLiteral(" cause=") + cause);
        return SignInResult::failed(message);
    };
    try {
        std::rethrow_exception(failure);
    } catch (const VeldaneError& error) {
        if (error.code() == VeldaneError::Code::authorizationCancelled) {
            trackFailure(hint, QStringLiteral("cancelled"));
            DiagnosticLog::info(line.arg(QStringLiteral("cancelled")));
            co_return SignInResult::cancelled();
        }
        // Analytics gets the readable form while the log gets the short code, e.g.
        // server_error_500_none.
        co_return failed(errorText(error), veldaneErrorCode(error), friendlySignInError(error));
    } catch (const std::exception& error) {
        const QString description = QString::fromUtf8(error.what());
        co_return failed(description, description, friendlySignInError(error));
    } catch (...) {
        co_return failed(QStringLiteral("unknown_error"), QStringLiteral("unknown_error"), kDidNotComplete);
    }
}

void AccountSessionService::cancelPendingSignIn()
{
    if (m_bridge) {
        m_bridge->manager().cancelSignIn();
    }
}

void AccountSessionService::signOut()
{
    // The lambda takes the QPointer by value, waits one turn so the caller returns first, and does
    // nothing if the service is gone by then.
    [](QPointer<AccountSessionService> self) -> QCoro::Task<> {
        co_await NextTurn{};
        if (self) {
            auto signingOut = self->signOutAndWait();
            co_await std::move(signingOut);
        }
    }(this);
}

QCoro::Task<> AccountSessionService::signOutAndWait()
{
    const QPointer<VeldaneAccountBridge> bridge = m_bridge;
    if (!bridge) {
        co_return;
    }
    try {
        // The manager signs out of the session it holds in memory: a read of the keyring first
        // would only keep the user waiting on it (for the bus's whole timeout, when it is stuck).
        auto signingOut = bridge->manager().signOut();
        co_await std::move(signingOut);
    } catch (const std::exception& error) {
        // Errors are logged and swallowed, so a failed sign-out never reaches the caller.
        const auto* veldane = dynamic_cast<const VeldaneError*>(&error);
        DiagnosticLog::error(QStringLiteral("signOut: bridge signOut failed: ") +
                             (veldane ? errorText(*veldane) : QString::fromUtf8(error.what())));
    }
}

// ---- Cloud request headers ----

AccountSessionService::HeaderMap AccountSessionService::storedAuthorizationHeaders()
{
    // Reads the keyring on every call; an empty map means no request gets authorization.
    KeychainStorage storage(QStringLiteral("quillshot"));
    const std::optional<StoredSession> stored =
        storage.getJSON<StoredSession>(KeychainStorage::Keys::session());
    // A session the user signed out of while the keyring kept its item is no session.
    if (!stored || !stored->vas().startsWith(QStringLiteral("vas_")) ||
        SessionRevocation::covers(storage, *stored)) {
        return {};
    }
    const QString& accountID = stored->account().veldaneAccountId().raw();
    // Both come from the identity service's answer: a line break in either would add headers of
    // its own to every request.
    if (!isSafeHeaderValue(stored->vas()) || !isSafeHeaderValue(accountID)) {
        DiagnosticLog::warn(QStringLiteral(
            "auth.headers: the stored session holds a control character; no request is authorized"));
        return {};
    }
    return {
        {QStringLiteral("Authorization"), QStringLiteral("Bearer ") + stored->vas()},
        {QStringLiteral("X-Veldane-Account-Id"), accountID},
        {QStringLiteral("X-Veldane-App"), QStringLiteral("quillshot")},
        {QStringLiteral("X-Veldane-Platform"), PlatformInfo::platformName()},
    };
}

bool AccountSessionService::isSafeHeaderValue(const QString& value)
{
    // Any character of Unicode category Cc, such as a carriage return or line feed, fails; an
    // empty value passes.
    return std::none_of(value.begin(), value.end(),
                        [](QChar character) { return character.category() == QChar::Other_Control; });
}

bool AccountSessionService::applyAuthorization(QNetworkRequest& request) const
{
    // Header names are sent as Latin-1 and values as UTF-8; true only when at least one header was
    // set.
    const HeaderMap headers = authorizationHeaders();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        request.setRawHeader(it.key().toLatin1(), it.value().toUtf8());
    }
    return !headers.isEmpty();
}

// ---- Error texts ----

QString AccountSessionService::veldaneErrorCode(const VeldaneError& error)
{
    // Short codes for log lines: status 503 with no detail gives server_error_503_none, and codes
    // without a case here fall back to errorText.
    switch (error.code()) {
    case VeldaneError::Code::serverError:
        return QStringLiteral("server_error_") + QString::number(error.status()) + QLatin1Char('_') +
               error.detail().value_or(QStringLiteral("none"));
    case VeldaneError::Code::malformedResponse:
        return QStringLiteral("malformed_response");
    case VeldaneError::Code::notSignedIn:
        return QStringLiteral("not_signed_in");
    case VeldaneError::Code::sessionExpired:
        return QStringLiteral("session_expired");
    case VeldaneError::Code::networkUnavailable:
        return QStringLiteral("network_unavailable");
    case VeldaneError::Code::authorizationCancelled:
        return QStringLiteral("cancelled");
    default:
        return errorText(error);
    }
}

QString AccountSessionService::errorText(const VeldaneError& error)
{
    // Readable forms for analytics and logs, e.g. serverError(status: 500, code: nil); a code the
    // switch does not list gives an empty string.
    switch (error.code()) {
    case VeldaneError::Code::serverError:
        return QStringLiteral("serverError(status: %1, code: %2)")
            .arg(error.status())
            .arg(quoted(error.detail()));
    case VeldaneError::Code::malformedResponse:
        return QStringLiteral("malformedResponse(field: %1)").arg(quoted(error.detail()));
    case VeldaneError::Code::authorizationFailed:
        return QStringLiteral("authorizationFailed(reason: %1)").arg(quoted(error.detail()));
    case VeldaneError::Code::keychainFailure:
        return QStringLiteral("keychainFailure(status: %1)").arg(error.status());
    case VeldaneError::Code::clientKilled: {
        const std::optional<QUrl>& replacement = error.replacement();
        return QStringLiteral("clientKilled(replacement: %1)")
            .arg(quoted(replacement ? std::optional<QString>(replacement->toString()) : std::nullopt));
    }
    case VeldaneError::Code::requiresUpgrade:
        return QStringLiteral("requiresUpgrade(minVersion: %1)").arg(quoted(error.detail()));
    case VeldaneError::Code::dpopUnavailable:
        return QStringLiteral("dpopUnavailable(reason: %1)").arg(quoted(error.detail()));
    case VeldaneError::Code::notSignedIn:
        return QStringLiteral("notSignedIn");
    case VeldaneError::Code::sessionExpired:
        return QStringLiteral("sessionExpired");
    case VeldaneError::Code::networkUnavailable:
        return QStringLiteral("networkUnavailable");
    case VeldaneError::Code::authorizationCancelled:
        return QStringLiteral("authorizationCancelled");
    }
    return {};
}

QString AccountSessionService::friendlySignInError(const std::exception& error)
{
    // An expired session and an empty description both become the generic retry message; other
    // errors show their own description.
    QString text;
    if (const auto* veldane = dynamic_cast<const VeldaneError*>(&error)) {
        if (veldane->code() == VeldaneError::Code::sessionExpired) {
            return kDidNotComplete;
        }
        text = veldane->description();
    } else if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        text = appError->description();
    } else {
        text = QString::fromUtf8(error.what());
    }
    return text.isEmpty() ? kDidNotComplete : text;
}

QString AccountSessionService::providerHintText(std::optional<ProviderHint> provider)
{
    // "none" when no provider was chosen.
    return provider ? OAuthDriver::rawValue(*provider) : QStringLiteral("none");
}
