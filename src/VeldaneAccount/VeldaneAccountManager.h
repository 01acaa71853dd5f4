#pragma once

#include "VeldaneAccount/Internal/CancellationToken.h"
#include "VeldaneAccount/LibVersionPolicy.h"
#include "VeldaneAccount/OAuthDriver.h"
#include "VeldaneAccount/SignInWithAppleDriver.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VeldaneAccount.h"
#include "VeldaneAccount/VeldaneConfig.h"
#include "VeldaneAccount/VeldaneDeprecationNotice.h"
#include "VeldaneAccount/VeldaneError.h"

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AuthClient;
class DPoPSigner;
class KeyringPrompt;
class SecretStore;
class SessionKeeper;
class VasResponse;
class VeldaneAccountDataStorage;
class QWidget;

// The account facade: who is signed in, and the sign-in, restore and sign-out flows. One per
// process, kept for its life. Every state change goes through one step that tells the state
// handlers; all of it happens on the main thread.
//
// Destroying the manager ends every wait it started (requests, refreshes, a browser sign-in):
// each ends as cancelled or unavailable, and none touches the manager afterwards.
class VeldaneAccountManager : public QObject {
    Q_OBJECT
public:
    class State {
    public:
        enum class Kind { signingIn, signedIn, failed, signedOut };

        static State signingIn(bool pending = true);
        static State signedIn(VeldaneAccount account);
        static State failed(VeldaneError error);
        static State signedOut() { return State(Kind::signedOut); }

        Kind kind() const { return m_kind; }
        bool pending() const { return m_pending; }
        const std::optional<VeldaneAccount>& account() const { return m_account; }
        const std::optional<VeldaneError>& error() const { return m_error; }

        bool operator==(const State& other) const;

    private:
        explicit State(Kind kind)
            : m_kind(kind)
        {
        }

        Kind m_kind;
        bool m_pending = false;
        std::optional<VeldaneAccount> m_account;
        std::optional<VeldaneError> m_error;
    };

    using StateHandler = std::function<void(const State&)>;

    // Keeps a state handler registered; releasing or destroying it stops delivery. It does not
    // keep the manager alive.
    class StateSubscription {
    public:
        explicit StateSubscription(std::function<void()> cancel = {})
            : m_cancel(std::move(cancel))
        {
        }
        StateSubscription(StateSubscription&& other) noexcept
            : m_cancel(std::exchange(other.m_cancel, {}))
        {
        }
        StateSubscription& operator=(StateSubscription&& other) noexcept;
        StateSubscription(const StateSubscription&) = delete;
        StateSubscription& operator=(const StateSubscription&) = delete;
        ~StateSubscription() { release(); }

        void release();

    private:
        std::function<void()> m_cancel;
    };

    // What the manager builds on, for tests and for the application's own stores.
    struct Dependencies {
        // Keyring behind the session store and the DPoP key; the process's standard one when null.
        SecretStore* secretStore = nullptr;
        // The session store; a KeychainStorage on secretStore when null.
        std::shared_ptr<VeldaneAccountDataStorage> storage;
        // How the browser is opened; the desktop's default browser when empty.
        OAuthDriver::UrlOpener urlOpener;
        // A new Apple driver for each Apple sign-in; the desktop driver when empty.
        std::function<std::unique_ptr<SignInWithAppleDriver>(const VeldaneConfig&)> appleDriverFactory;
        // Leaves the manager without a DPoP signer, as when the key cannot be made.
        bool withoutSigner = false;
    };

    static QString sessionKey() { return QStringLiteral("veldane_session"); }
    // How often a rotated session the keyring did not take is written again, until it takes it.
    static constexpr std::chrono::milliseconds rotationRetryInterval{30000};

    explicit VeldaneAccountManager(VeldaneConfig config, QObject* parent = nullptr);
    VeldaneAccountManager(VeldaneConfig config, Dependencies dependencies, QObject* parent = nullptr);
    ~VeldaneAccountManager() override;

    const State& state() const { return m_state; }
    const std::optional<LibVersionPolicy>& libVersionPolicy() const { return m_libVersionPolicy; }
    const std::optional<VeldaneDeprecationNotice>& lastDeprecationNotice() const
    {
        return m_lastDeprecationNotice;
    }
    bool isOffline() const { return m_isOffline; }
    const std::optional<bool>& lastAppleSignInIsNewUser() const { return m_lastAppleSignInIsNewUser; }
    // The effective configuration: the install identifier is always filled in.
    const VeldaneConfig& config() const { return m_config; }

    // Calls the handler at once with the current state, then with every transition.
    [[nodiscard]] StateSubscription onStateChange(StateHandler handler);

    // None without a signer; the signer's errors pass through.
    std::optional<QString> generateDPoPProof(const QUrl& htu, const QString& htm,
                                             const std::optional<QString>& accessToken) const;
    std::optional<QString> dpopThumbprint() const;
    // Finds the signing key on the keyring thread, without a prompt, unless it is at hand: after
    // it the two calls above touch no keyring.
    QCoro::Task<> prepareDPoP();

    // The session as the manager holds it in memory: never read from the keyring here, nor waited
    // for, so any thread may ask. None before a restore or sign-in found one, and after a sign-out.
    std::optional<StoredSession> currentSession() const;

    // At quit, before the keyring's stores go: a rotated session still waiting for the keyring
    // gets a last try, and the process's keyring work ends, waited for up to `patience` and then
    // cut short (KeyringWork::finish). Main thread, after the event loop; true when nothing was
    // cut short.
    bool finishKeyringWork(std::chrono::milliseconds patience);

    // ---- Sign-in. Every failure is a VeldaneError, announced as `failed` before it is thrown. ----
    QCoro::Task<VeldaneAccount> signIn(QWidget* window, std::optional<OAuthDriver::ProviderHint> provider,
                                       std::optional<QString> installID = std::nullopt);
    QCoro::Task<VeldaneAccount> signInViaSystemBrowser(std::optional<OAuthDriver::ProviderHint> provider,
                                                       std::optional<QString> installID = std::nullopt);
    QCoro::Task<VeldaneAccount> signInWithApple(QWidget* window,
                                                std::optional<QString> installID = std::nullopt);
    bool isSignInWithAppleAvailable() const;

    // Hands a URL the browser returned to the sign-in in flight; false when none is in flight
    // or the URL does not belong to it.
    bool resume(const QUrl& url);
    // Cancels the browser sign-in in flight; false when none was.
    bool cancelSignIn();

    // Brings the app's window forward after the browser handed control back.
    static void activateForAuthReturn(QWidget* window = nullptr);

    // ---- Restore and sign-out. ----
    // The signed-in account from the stored session, refreshing an expired one; never throws.
    QCoro::Task<std::optional<VeldaneAccount>> restore(bool forceRefresh = true);
    // Revokes and forgets the stored session; server failures are ignored. Never throws.
    QCoro::Task<void> signOut();
    QCoro::Task<QString> getAppDataToken();

    // A refresh failure after which the session is gone for good.
    static bool isDefinitiveAuthFailure(const VeldaneError& error);

    // For tests.
    OAuthDriver& oauthDriver() const { return *m_oauthDriver; }
    void setRotationRetryInterval(std::chrono::milliseconds interval);
    AuthClient& authClient() const { return *m_authClient; }

Q_SIGNALS:
    void stateChanged();
    void libVersionPolicyChanged();
    void lastDeprecationNoticeChanged();
    void isOfflineChanged();
    void lastAppleSignInIsNewUserChanged();
    // A sign-in succeeded, but no keyring took its session: it lasts for this run only.
    void sessionNotRemembered();

private:
    struct HandlerTable {
        QMutex lock;
        QHash<QUuid, StateHandler> handlers;
    };

    void transition(const State& newState);
    void setOffline(bool offline);
    void setLastAppleSignInIsNewUser(std::optional<bool> value);
    void handleDeprecationNotices(const QList<VeldaneDeprecationNotice>& notices);
    // Writes a rotated session the keyring did not take again, on the keyring thread, and keeps
    // trying every rotationRetryInterval until it takes it.
    void retryUnstoredRotation();
    // Stores a new sign-in's session on the keyring thread (where the sign-in's prompt may open
    // the keyring); throws what the store throws.
    QCoro::Task<VeldaneAccount> complete(StoredSession session, std::shared_ptr<KeyringPrompt> prompt);
    VeldaneError failSignIn(std::exception_ptr error);
    // Finds the signing key on the keyring thread: the keyring may wait for the user. A sign-in is
    // the user's action and may have the keyring opened, through its prompt.
    QCoro::Task<void> prepareSigner(bool userAction, std::shared_ptr<KeyringPrompt> prompt = nullptr);
    QCoro::Task<VeldaneAccount> browserSignIn(bool systemBrowser, QWidget* window,
                                              std::optional<OAuthDriver::ProviderHint> provider,
                                              std::optional<QString> installID);

    VeldaneConfig m_config;
    State m_state = State::signedOut();
    std::optional<LibVersionPolicy> m_libVersionPolicy;
    std::optional<VeldaneDeprecationNotice> m_lastDeprecationNotice;
    bool m_isOffline = false;
    std::optional<bool> m_lastAppleSignInIsNewUser;
    std::shared_ptr<SessionKeeper> m_sessions;
    // The store given at construction; the process's standard one when null.
    SecretStore* m_secretStore = nullptr;
    QTimer m_rotationRetry;
    bool m_retryingRotation = false;
    std::shared_ptr<const DPoPSigner> m_dpopSigner;
    std::shared_ptr<AuthClient> m_authClient;
    std::unique_ptr<OAuthDriver> m_oauthDriver;
    std::function<std::unique_ptr<SignInWithAppleDriver>(const VeldaneConfig&)> m_appleDriverFactory;
    std::shared_ptr<HandlerTable> m_handlers = std::make_shared<HandlerTable>();
    // Cancelled first thing at destruction: the operations still waiting end through it, and
    // it tells them the manager is gone.
    CancellationToken m_lifetime;
};
