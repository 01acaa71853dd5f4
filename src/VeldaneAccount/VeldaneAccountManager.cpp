/*
 * Runs the account manager's flows: sign-in through a browser or Apple, restore at launch,
 * sign-out, and the app data token. Sign-in, restore and sign-out report their outcome through
 * transition, which emits stateChanged when the state differs and calls every registered handler.
 * Sessions live in a shared SessionKeeper whose keyring reads and writes run through KeyringWork,
 * while the auth client reads its in-memory copy. A token rotation marks the spent token first and
 * then writes the new session; if the keyring refuses, a timer retries until it takes it, and
 * finishKeyringWork gives it a last try at quit. The coroutines copy the lifetime token before
 * awaiting and check it afterwards, so a destroyed manager is not touched.
 */
#include "VeldaneAccount/VeldaneAccountManager.h"

#include "Platform/SecretStore.h"
#include "VeldaneAccount/DPoPSigner.h"
#include "VeldaneAccount/Internal/AppleAuthcodeResponse.h"
#include "VeldaneAccount/Internal/AuthClient.h"
#include "VeldaneAccount/Internal/KeyringWork.h"
#include "VeldaneAccount/Internal/SessionKeeper.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VasResponse.h"
#include "VeldaneAccount/VeldaneJSON.h"

#include <QApplication>
#include <QWidget>

namespace {

// The session a sign-in or a token rotation answer makes, issued now.
StoredSession sessionFrom(const VasResponse& response)
{
    // The issue time is taken now, in UTC, when the answer is handled, not from the response.
    return StoredSession(response.vas(), response.refreshToken(), response.expiresAt(),
                         VeldaneAccount(response.veldaneAccountId(), response.email()), response.appSlug(),
                         QDateTime::currentDateTimeUtc());
}

// Writes a rotated session on the keyring thread, while the session it replaces is still the
// current one; `refused` is called when the keyring did not take it.
QCoro::Task<> persistRotated(std::weak_ptr<SessionKeeper> weakSessions, QString consumedToken,
                             VasResponse response, std::function<void()> refused)
{
    // Held only for this write; once nothing else holds the keeper there is nowhere to record the
    // rotation.
    const std::shared_ptr<SessionKeeper> sessions = weakSessions.lock();
    if (!sessions) {
        co_return;
    }
    const StoredSession session = sessionFrom(response);
    // The spent token is marked here, as the answer arrives: the keyring thread may be waiting on
    // a prompt or a stuck daemon, and the app may end before the write below runs.
    sessions->beginRotation(consumedToken, session);
    // The lambda captures the shared keeper, so the keeper lives until the keyring thread
    // finishes, even if the manager goes meanwhile.
    auto writing = KeyringWork::run(
        [sessions, consumedToken, session] { sessions->storeRotatedIfCurrent(consumedToken, session); });
    co_await std::move(writing);
    // A refused write leaves the rotation unstored; refused (the manager's queued retry) then
    // schedules another try.
    if (sessions->hasUnstoredRotation()) {
        refused();
    }
}

} // namespace

// ---- State ----

VeldaneAccountManager::State VeldaneAccountManager::State::signingIn(bool pending)
{
    State state(Kind::signingIn);
    state.m_pending = pending;
    return state;
}

VeldaneAccountManager::State VeldaneAccountManager::State::signedIn(VeldaneAccount account)
{
    State state(Kind::signedIn);
    state.m_account = std::move(account);
    return state;
}

VeldaneAccountManager::State VeldaneAccountManager::State::failed(VeldaneError error)
{
    State state(Kind::failed);
    state.m_error = std::move(error);
    return state;
}

bool VeldaneAccountManager::State::operator==(const State& other) const
{
    // Every field counts, so signingIn with another pending flag, or failed with another error, is
    // a change that emits stateChanged.
    return m_kind == other.m_kind && m_pending == other.m_pending && m_account == other.m_account &&
           m_error == other.m_error;
}

VeldaneAccountManager::StateSubscription&
VeldaneAccountManager::StateSubscription::operator=(StateSubscription&& other) noexcept
{
    // Self-move guard: without it, release() would cancel this subscription and exchange would
    // then take an empty function.
    if (this != &other) {
        release();
        m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
}

void VeldaneAccountManager::StateSubscription::release()
{
    // exchange empties m_cancel before calling it, so a second release, or the destructor after
    // one, removes nothing twice.
    if (auto cancel = std::exchange(m_cancel, {})) {
        cancel();
    }
}

// ---- Construction ----

VeldaneAccountManager::VeldaneAccountManager(VeldaneConfig config, QObject* parent)
    : VeldaneAccountManager(std::move(config), Dependencies(), parent)
{
}

// A config without an install identifier gets one generated here, so config() always carries one.
VeldaneAccountManager::VeldaneAccountManager(VeldaneConfig config, Dependencies dependencies, QObject* parent)
    : QObject(parent)
    , m_config(config.installID() ? std::move(config) : config.withAutoInstallID())
{
    // An injected store wins; otherwise a KeychainStorage is built from the app slug and access
    // group on the given secret store.
    std::shared_ptr<VeldaneAccountDataStorage> storage =
        dependencies.storage
            ? std::move(dependencies.storage)
            : std::make_shared<KeychainStorage>(m_config.appSlug(), m_config.keychainAccessGroup(),
                                                dependencies.secretStore);
    m_sessions = std::make_shared<SessionKeeper>(std::move(storage));
    m_secretStore = dependencies.secretStore;
    // Any failure to make the signer is swallowed, leaving m_dpopSigner null: the auth client is
    // then built without it, and generateDPoPProof and dpopThumbprint return none.
    if (!dependencies.withoutSigner) {
        try {
            m_dpopSigner = std::make_shared<const DPoPSigner>(dependencies.secretStore);
        } catch (...) {
            // Without a key the manager works without DPoP.
        }
    }
    m_authClient = AuthClient::make(m_config, m_dpopSigner);
    m_oauthDriver = std::make_unique<OAuthDriver>(m_config, std::move(dependencies.urlOpener));
    m_appleDriverFactory = std::move(dependencies.appleDriverFactory);
    if (!m_appleDriverFactory) {
        m_appleDriverFactory = [](const VeldaneConfig& driverConfig) {
            return std::make_unique<SignInWithAppleDriver>(driverConfig);
        };
    }

    // The auth client's callbacks capture a QPointer and a copy of the lifetime token instead of a
    // bare this, and check both before use.
    const QPointer<VeldaneAccountManager> self(this);
    const CancellationToken lifetime = m_lifetime;
    m_authClient->setOnDeprecationNotice([self, lifetime](const QList<VeldaneDeprecationNotice>& notices) {
        if (self && !lifetime.isCancelled()) {
            self->handleDeprecationNotices(notices);
        }
    });
    const std::weak_ptr<SessionKeeper> weakSessions = m_sessions;
    // The copy in memory: the client asks on the main thread, where the keyring is never asked.
    m_authClient->setCurrentSessionProvider([weakSessions]() -> std::optional<StoredSession> {
        const auto sessions = weakSessions.lock();
        if (!sessions) {
            return std::nullopt;
        }
        return sessions->held();
    });
    // persistRotated may call this after the manager is destroyed, so it captures only the
    // QPointer and token; the queued call does nothing once either says the manager is gone.
    const auto retry = [self, lifetime] {
        // Back on the main thread, where the retry's timer lives.
        QMetaObject::invokeMethod(
            self.data(),
            [self, lifetime] {
                if (self && !lifetime.isCancelled()) {
                    self->retryUnstoredRotation();
                }
            },
            Qt::QueuedConnection);
    };
    // The client receives persistRotated's task for each rotation it performs, with the token it
    // spent and the answer.
    m_authClient->setOnSessionRefreshed(
        [weakSessions, retry](const QString& consumedToken, const VasResponse& response) {
            return persistRotated(weakSessions, consumedToken, response, retry);
        });
    // The timer is started only when a retry fails; tests may shorten the interval through
    // setRotationRetryInterval.
    m_rotationRetry.setInterval(rotationRetryInterval);
    connect(&m_rotationRetry, &QTimer::timeout, this, &VeldaneAccountManager::retryUnstoredRotation);
}

VeldaneAccountManager::~VeldaneAccountManager()
{
    // Nothing below may reach a handler or an observer.
    {
        // Cleared under the lock first, so the cancellation below, or a coroutine it resumes,
        // finds no handler to call.
        QMutexLocker locker(&m_handlers->lock);
        m_handlers->handlers.clear();
    }
    // Keeps the cancellations below from emitting stateChanged or any other notification.
    blockSignals(true);
    // Every request and refresh this manager started ends; the operations waiting on them see
    // the manager gone and end without touching it. A browser sign-in still waiting ends with
    // its driver, the same way.
    m_lifetime.cancel();
    m_oauthDriver.reset();
}

// ---- Observers ----

VeldaneAccountManager::StateSubscription VeldaneAccountManager::onStateChange(StateHandler handler)
{
    // A random key per subscription lets the cancel closure remove exactly its own handler.
    const QUuid key = QUuid::createUuid();
    {
        QMutexLocker locker(&m_handlers->lock);
        m_handlers->handlers.insert(key, handler);
    }
    // Copied and delivered outside the lock, so the handler may subscribe or release without
    // deadlocking on the table's mutex.
    const State current = m_state;
    handler(current);
    // The closure holds the table weakly: a subscription outliving the manager then removes
    // nothing and keeps nothing alive.
    const std::weak_ptr<HandlerTable> table = m_handlers;
    return StateSubscription([table, key] {
        if (const auto strong = table.lock()) {
            QMutexLocker locker(&strong->lock);
            strong->handlers.remove(key);
        }
    });
}

void VeldaneAccountManager::transition(const State& newState)
{
    // m_state is assigned even when equal; stateChanged fires only on a real change, but every
    // handler is called on each transition, repeats included.
    const bool changed = !(m_state == newState);
    m_state = newState;
    if (changed) {
        Q_EMIT stateChanged();
    }
    // Handlers are copied under the lock and called after it, so one may subscribe or release
    // during delivery; a handler released meanwhile still gets this state.
    QList<StateHandler> snapshot;
    {
        QMutexLocker locker(&m_handlers->lock);
        snapshot = m_handlers->handlers.values();
    }
    for (const StateHandler& handler : snapshot) {
        handler(newState);
    }
}

void VeldaneAccountManager::setOffline(bool offline)
{
    if (m_isOffline != offline) {
        m_isOffline = offline;
        Q_EMIT isOfflineChanged();
    }
}

void VeldaneAccountManager::setLastAppleSignInIsNewUser(std::optional<bool> value)
{
    if (m_lastAppleSignInIsNewUser != value) {
        m_lastAppleSignInIsNewUser = value;
        Q_EMIT lastAppleSignInIsNewUserChanged();
    }
}

void VeldaneAccountManager::handleDeprecationNotices(const QList<VeldaneDeprecationNotice>& notices)
{
    for (const VeldaneDeprecationNotice& notice : notices) {
        // Each notice is applied in its own queued call on the manager, in order: with notices A
        // then B, both calls run and B is left as lastDeprecationNotice.
        QMetaObject::invokeMethod(
            this,
            [this, notice] {
                if (m_lastDeprecationNotice != notice) {
                    m_lastDeprecationNotice = notice;
                    Q_EMIT lastDeprecationNoticeChanged();
                }
                // Any client notice: "current" and "reason" are optional parts of it.
                if (notice.kind() == VeldaneDeprecationNotice::Kind::client) {
                    // Only minVersion, currentVersion and reason carry over; the policy's other
                    // two parts stay empty.
                    const LibVersionPolicy policy(notice.minVersion(), notice.currentVersion(), std::nullopt,
                                                  notice.reason(), std::nullopt);
                    if (m_libVersionPolicy != policy) {
                        m_libVersionPolicy = policy;
                        Q_EMIT libVersionPolicyChanged();
                    }
                }
            },
            Qt::QueuedConnection);
    }
}

std::optional<QString>
VeldaneAccountManager::generateDPoPProof(const QUrl& htu, const QString& htm,
                                         const std::optional<QString>& accessToken) const
{
    // Null when making the signer failed at construction, or when Dependencies asked for none.
    if (!m_dpopSigner) {
        return std::nullopt;
    }
    return m_dpopSigner->generateProof(htu, htm, accessToken);
}

std::optional<QString> VeldaneAccountManager::dpopThumbprint() const
{
    if (!m_dpopSigner) {
        return std::nullopt;
    }
    return m_dpopSigner->jktThumbprint();
}

// ---- Sign-in ----

QCoro::Task<void> VeldaneAccountManager::prepareSigner(bool userAction, std::shared_ptr<KeyringPrompt> prompt)
{
    return KeyringWork::prepareSigner(m_dpopSigner, userAction, std::move(prompt));
}

QCoro::Task<> VeldaneAccountManager::prepareDPoP()
{
    auto preparing = prepareSigner(false);
    co_await std::move(preparing);
}

std::optional<StoredSession> VeldaneAccountManager::currentSession() const
{
    return m_sessions->held();
}

void VeldaneAccountManager::setRotationRetryInterval(std::chrono::milliseconds interval)
{
    m_rotationRetry.setInterval(interval);
}

void VeldaneAccountManager::retryUnstoredRotation()
{
    // One try at a time, each on the keyring thread; the timer runs while a session waits.
    if (m_retryingRotation) {
        return;
    }
    m_retryingRotation = true;
    // Stopped so no tick starts another try while this one runs; only a failed try starts it
    // again.
    m_rotationRetry.stop();
    // An immediately invoked coroutine that takes the QPointer, lifetime token and keeper by
    // value, since it outlives this call and must not reach a destroyed manager.
    [](QPointer<VeldaneAccountManager> self, CancellationToken lifetime,
       std::shared_ptr<SessionKeeper> sessions) -> QCoro::Task<> {
        auto writing = KeyringWork::run([sessions] { return sessions->retryUnstoredRotation(); });
        const bool stored = co_await std::move(writing);
        // A gone manager takes its flag and timer with it; the keeper copy alone kept the write
        // alive.
        if (!self || lifetime.isCancelled()) {
            co_return;
        }
        // Cleared before any restart, so the next timer tick is free to try again.
        self->m_retryingRotation = false;
        if (!stored) {
            self->m_rotationRetry.start();
        }
    }(this, m_lifetime, m_sessions);
}

bool VeldaneAccountManager::finishKeyringWork(std::chrono::milliseconds patience)
{
    // Stopped so the timer cannot start more work while the keyring work is ending; the last try
    // goes straight to the keyring pool, which finish then waits on.
    m_rotationRetry.stop();
    if (m_sessions->hasUnstoredRotation()) {
        // Its last chance: otherwise the keyring keeps the spent session, marked, and the next
        // start asks for a sign-in.
        KeyringWork::pool()->start([sessions = m_sessions] { sessions->retryUnstoredRotation(); });
    }
    // The store given at construction, otherwise the process's standard one.
    return KeyringWork::finish(patience, m_secretStore ? *m_secretStore : SecretStore::standard());
}

VeldaneError VeldaneAccountManager::failSignIn(std::exception_ptr error)
{
    // A placeholder: every catch below replaces it.
    VeldaneError failure = VeldaneError::authorizationFailed(QString());
    // Rethrowing sorts the failure: a VeldaneError passes unchanged, a JSON or standard exception
    // becomes authorizationFailed with its message, and anything else becomes authorizationFailed
    // with unknown_error.
    try {
        std::rethrow_exception(error);
    } catch (const VeldaneError& veldaneError) {
        failure = veldaneError;
    } catch (const VeldaneJSON::Error& jsonError) {
        failure = VeldaneError::authorizationFailed(QString::fromUtf8(jsonError.what()));
    } catch (const std::exception& other) {
        failure = VeldaneError::authorizationFailed(QString::fromUtf8(other.what()));
    } catch (...) {
        failure = VeldaneError::authorizationFailed(QStringLiteral("unknown_error"));
    }
    // The failed state is announced before the caller throws the returned error.
    transition(State::failed(failure));
    return failure;
}

QCoro::Task<VeldaneAccount> VeldaneAccountManager::complete(StoredSession session,
                                                            std::shared_ptr<KeyringPrompt> prompt)
{
    const CancellationToken lifetime = m_lifetime;
    // The store runs on the keyring thread with the sign-in's prompt, so the keyring may ask the
    // user there.
    auto storing = KeyringWork::run([sessions = m_sessions, session] { return sessions->store(session); },
                                    std::move(prompt));
    const bool remembered = co_await std::move(storing);
    // A manager destroyed during the write throws here; the sign-in's catch then reports
    // authorizationCancelled.
    lifetime.throwIfCancelled();
    // A refused store does not fail the sign-in: the account is still returned and signed in for
    // this run only.
    if (!remembered) {
        Q_EMIT sessionNotRemembered();
    }
    co_return session.account();
}

QCoro::Task<VeldaneAccount> VeldaneAccountManager::signIn(QWidget* window,
                                                          std::optional<OAuthDriver::ProviderHint> provider,
                                                          std::optional<QString> installID)
{
    // The window is passed only to the in-app flow; the system-browser flow gets none.
    const bool systemBrowser = m_config.preferredScheme() == AuthScheme::systemBrowser;
    auto task =
        browserSignIn(systemBrowser, systemBrowser ? nullptr : window, provider, std::move(installID));
    co_return co_await std::move(task);
}

QCoro::Task<VeldaneAccount>
VeldaneAccountManager::signInViaSystemBrowser(std::optional<OAuthDriver::ProviderHint> provider,
                                              std::optional<QString> installID)
{
    auto task = browserSignIn(true, nullptr, provider, std::move(installID));
    co_return co_await std::move(task);
}

QCoro::Task<VeldaneAccount>
VeldaneAccountManager::browserSignIn(bool systemBrowser, QWidget* window,
                                     std::optional<OAuthDriver::ProviderHint> provider,
                                     std::optional<QString> installID)
{
    const CancellationToken lifetime = m_lifetime;
    // The keyring may prompt once for this sign-in, and for nothing after it.
    const auto prompt = std::make_shared<KeyringPrompt>();
    std::exception_ptr error;
    try {
        // Announced before any await, so observers see signingIn even while preparing the signer
        // waits on the keyring.
        transition(State::signingIn(true));
        auto signerReady = prepareSigner(true, prompt);
        co_await std::move(signerReady);
        lifetime.throwIfCancelled();
        auto authorization = systemBrowser ? m_oauthDriver->authorizeViaSystemBrowser(provider)
                                           : m_oauthDriver->authorize(window, provider);
        const OAuthAuthorizationResult result = co_await std::move(authorization);
        // An install identifier passed to this call wins over the configuration's.
        auto exchange =
            m_authClient->exchangeAuthCode(result.authorizationCode, result.codeVerifier,
                                           m_config.redirectURI().toString(QUrl::FullyEncoded),
                                           installID ? installID : m_config.installID(), lifetime);
        const VasResponse response = co_await std::move(exchange);
        auto completing = complete(sessionFrom(response), prompt);
        VeldaneAccount account = co_await std::move(completing);
        transition(State::signedIn(account));
        co_return account;
    } catch (...) {
        error = std::current_exception();
    }
    if (lifetime.isCancelled()) {
        // The manager is gone, and its state with it.
        throw VeldaneError::authorizationCancelled();
    }
    // failSignIn announces failed and returns a VeldaneError, so every failure of a live manager
    // reaches the caller as one.
    throw failSignIn(error);
}

bool VeldaneAccountManager::isSignInWithAppleAvailable() const
{
    // Builds a fresh driver just to ask, because the factory makes a new one per use.
    return m_appleDriverFactory(m_config)->isAvailable();
}

QCoro::Task<VeldaneAccount> VeldaneAccountManager::signInWithApple(QWidget* window,
                                                                   std::optional<QString> installID)
{
    const CancellationToken lifetime = m_lifetime;
    const auto prompt = std::make_shared<KeyringPrompt>();
    // Unlike the browser flow, these run before the try; the new-user flag is cleared so it never
    // shows an earlier sign-in's answer.
    transition(State::signingIn(true));
    setLastAppleSignInIsNewUser(std::nullopt);
    std::exception_ptr error;
    try {
        auto signerReady = prepareSigner(true, prompt);
        co_await std::move(signerReady);
        lifetime.throwIfCancelled();
        // The unique_ptr keeps the driver alive across the awaited authorization, and it ends with
        // this call.
        const std::unique_ptr<SignInWithAppleDriver> driver = m_appleDriverFactory(m_config);
        auto authorizeTask = driver->authorize(window);
        const SignInWithAppleDriver::AppleAuthorization authorization = co_await std::move(authorizeTask);
        lifetime.throwIfCancelled();
        auto exchange = m_authClient->exchangeAppleAuthCode(authorization.authorizationCode,
                                                            authorization.identityToken, installID, lifetime);
        const AppleAuthcodeResponse response = co_await std::move(exchange);
        lifetime.throwIfCancelled();
        // Any missing access token, account id, email or expiry fails with
        // apple_authcode_unavailable; a missing refresh token is allowed and stored as it is.
        if (!response.vas() || !response.veldaneAccountId() || !response.email() || !response.expiresAt()) {
            throw VeldaneError::authorizationFailed(QStringLiteral("apple_authcode_unavailable"));
        }
        const VeldaneAccount account(VeldaneAccountID(*response.veldaneAccountId()), *response.email());
        const StoredSession session(*response.vas(), response.refreshToken(), *response.expiresAt(), account,
                                    m_config.appSlug(), QDateTime::currentDateTimeUtc());
        auto completing = complete(session, prompt);
        co_await std::move(completing);
        // Only the Apple path clears the offline flag on sign-in; the browser flow leaves it as it
        // was.
        setOffline(false);
        // Set before signedIn is announced, so a handler reacting to the transition already sees
        // it.
        setLastAppleSignInIsNewUser(response.isNewUser());
        transition(State::signedIn(account));
        co_return VeldaneAccount(account);
    } catch (...) {
        error = std::current_exception();
    }
    if (lifetime.isCancelled()) {
        // The manager is gone, and its state with it.
        throw VeldaneError::authorizationCancelled();
    }
    throw failSignIn(error);
}

bool VeldaneAccountManager::resume(const QUrl& url)
{
    return m_oauthDriver->resume(url);
}

bool VeldaneAccountManager::cancelSignIn()
{
    return m_oauthDriver->cancelInFlight();
}

void VeldaneAccountManager::activateForAuthReturn(QWidget* window)
{
    // Falls back from the given window to the active one, then to the first visible top-level
    // widget; with none found the call does nothing.
    QWidget* target = window;
    if (!target) {
        target = QApplication::activeWindow();
    }
    if (!target) {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget* candidate : windows) {
            if (candidate->isVisible()) {
                target = candidate;
                break;
            }
        }
    }
    if (!target) {
        return;
    }
    target->raise();
    target->activateWindow();
}

// ---- Restore and sign-out ----

bool VeldaneAccountManager::isDefinitiveAuthFailure(const VeldaneError& error)
{
    // Only an expired session, or a server error whose detail is invalid_grant, counts; any other
    // failure leaves the stored session for an offline start.
    switch (error.code()) {
    case VeldaneError::Code::sessionExpired:
        return true;
    case VeldaneError::Code::serverError:
        return error.detail() == QStringLiteral("invalid_grant");
    default:
        return false;
    }
}

QCoro::Task<std::optional<VeldaneAccount>> VeldaneAccountManager::restore(bool)
{
    const CancellationToken lifetime = m_lifetime;
    const std::shared_ptr<SessionKeeper> sessions = m_sessions;
    // Read without a prompt: a locked keyring at launch is left locked.
    auto loading = KeyringWork::run([sessions] { return sessions->load(); });
    const std::optional<StoredSession> stored = co_await std::move(loading);
    // A manager gone during the read, or nothing stored, leaves the state untouched.
    if (lifetime.isCancelled() || !stored) {
        co_return std::nullopt;
    }
    // A session not yet expired is signed in without asking the service.
    if (!stored->isExpired()) {
        transition(State::signedIn(stored->account()));
        co_return std::optional<VeldaneAccount>(stored->account());
    }
    // An expired session without a refresh token cannot be renewed, so it is deleted and the state
    // is left as it was.
    if (!stored->refreshToken()) {
        auto forgetting = KeyringWork::run([sessions] { sessions->forget(); });
        co_await std::move(forgetting);
        co_return std::nullopt;
    }
    std::optional<VasResponse> refreshed;
    bool definitive = false;
    // Every failure is caught here; only isDefinitiveAuthFailure decides whether the session is
    // dropped.
    try {
        auto signerReady = prepareSigner(false);
        co_await std::move(signerReady);
        lifetime.throwIfCancelled();
        auto refresh = m_authClient->refreshSerialized(*stored->refreshToken(), lifetime);
        refreshed = co_await std::move(refresh);
    } catch (const VeldaneError& error) {
        definitive = isDefinitiveAuthFailure(error);
    } catch (...) {
    }
    if (lifetime.isCancelled()) {
        // The manager is gone: nothing of it may be touched.
        co_return std::nullopt;
    }
    if (refreshed) {
        // The refresh token just spent must not stay stored: the refresh hook has stored the new
        // session already, unless the refresher answered from its memory; while the spent session
        // is still the current one, it is stored here (and kept in memory if the keyring refuses).
        const StoredSession session = sessionFrom(*refreshed);
        const QString spent = *stored->refreshToken();
        // Same order as persistRotated: the spent token is marked first, then the new session is
        // written on the keyring thread.
        sessions->beginRotation(spent, session);
        auto writing =
            KeyringWork::run([sessions, spent, session] { sessions->storeRotatedIfCurrent(spent, session); });
        co_await std::move(writing);
        if (lifetime.isCancelled()) {
            co_return std::nullopt;
        }
        // A refused write starts the retry loop; the user is still signed in from the copy held in
        // memory.
        if (sessions->hasUnstoredRotation()) {
            retryUnstoredRotation();
        }
        transition(State::signedIn(session.account()));
        // A successful refresh clears any offline flag left by an earlier restore.
        setOffline(false);
        co_return std::optional<VeldaneAccount>(session.account());
    }
    // An expired-session or invalid_grant answer deletes the stored session; the state is not
    // changed here.
    if (definitive) {
        auto forgetting = KeyringWork::run([sessions] { sessions->forget(); });
        co_await std::move(forgetting);
        co_return std::nullopt;
    }
    // Any other failure, such as a refresh that cannot reach the service, keeps the expired
    // session's account signed in and marks the manager offline.
    transition(State::signedIn(stored->account()));
    setOffline(true);
    co_return std::optional<VeldaneAccount>(stored->account());
}

QCoro::Task<void> VeldaneAccountManager::signOut()
{
    const CancellationToken lifetime = m_lifetime;
    // Held by this call: the user asked to be forgotten, which holds even if the manager goes
    // while the service is asked to revoke.
    const std::shared_ptr<SessionKeeper> sessions = m_sessions;
    const VeldaneLogger logger = m_config.logger();
    // The session the user is signed in with, else whatever is stored.
    std::optional<StoredSession> stored = sessions->held();
    if (!stored) {
        try {
            auto reading = KeyringWork::run([sessions] { return sessions->load(); });
            stored = co_await std::move(reading);
        } catch (...) {
            // Nothing to revoke that can be read; it is still forgotten below.
        }
    }
    // Signed out here already, whatever comes: a quit while the service or the keyring is slow
    // leaves the stored session marked, and no later start restores it.
    sessions->beginForget();
    // A session read from the keyring is revoked too; when none was found, or the manager is
    // already gone, the service is not asked.
    if (stored && !lifetime.isCancelled()) {
        try {
            auto revoke = m_authClient->revokeSession(stored->vas(), lifetime);
            co_await std::move(revoke);
        } catch (...) {
            // The session is forgotten locally whatever the service answered.
        }
    }
    // Deletion runs even when revocation failed or the manager is gone, because this call holds
    // the keeper.
    auto forgetting = KeyringWork::run([sessions] { return sessions->forget(); });
    const bool deleted = co_await std::move(forgetting);
    // A failed delete is only logged: beginForget already marked the session signed out, so it
    // stays stored but is not restored.
    if (!deleted && logger) {
        logger(VeldaneLogLevel::error, QStringLiteral("session_delete_failed"),
               {{QStringLiteral("action"), QStringLiteral("marked_signed_out")}});
    }
    if (lifetime.isCancelled()) {
        co_return;
    }
    // signedOut is announced only while the manager lives, and only after the delete has finished.
    transition(State::signedOut());
}

QCoro::Task<QString> VeldaneAccountManager::getAppDataToken()
{
    const CancellationToken lifetime = m_lifetime;
    auto reading = KeyringWork::run([sessions = m_sessions] { return sessions->load(); });
    const std::optional<StoredSession> stored = co_await std::move(reading);
    // Read from the keyring rather than from memory; with nothing stored it throws notSignedIn.
    if (!stored) {
        throw VeldaneError::notSignedIn();
    }
    // Checked after the not-signed-in case, so a manager gone during a read that found nothing
    // still throws notSignedIn.
    lifetime.throwIfCancelled();
    // Nothing of the manager is used once the request is out.
    auto token = m_authClient->getAppDataToken(stored->vas(), m_lifetime);
    co_return co_await std::move(token);
}
