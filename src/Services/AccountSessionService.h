#pragma once

#include "Models/LaunchRoute.h"
#include "Services/SignInResult.h"
#include "VeldaneAccount/OAuthDriver.h"
#include "VeldaneAccount/VeldaneAccountManager.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>

class QNetworkRequest;
class SyncService;
class VeldaneAccountBridge;

// The app's record of who is signed in. It follows the account manager's states, restores the
// stored session at launch and decides where the launch goes, runs the browser sign-in for the
// onboarding and settings windows, and authorizes every cloud request from the stored session.
// Lives on the main thread; hasValidAppSession() may also be asked from other threads.
class AccountSessionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticating READ isAuthenticating NOTIFY isAuthenticatingChanged)
    Q_PROPERTY(
        bool didCompleteLaunchRestore READ didCompleteLaunchRestore NOTIFY didCompleteLaunchRestoreChanged)
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY veldaneAccountIDChanged)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY veldaneAccountIDChanged)
public:
    using Clock = std::chrono::steady_clock;
    using ProviderHint = OAuthDriver::ProviderHint;
    using HeaderMap = QMap<QString, QString>;

    static constexpr std::chrono::milliseconds launchRestorePollInterval{50};
    static constexpr std::chrono::milliseconds launchRestoreTimeout{3000};

    // Removes the account keys older versions kept in the user defaults.
    explicit AccountSessionService(QObject* parent = nullptr);
    ~AccountSessionService() override;

    static const QStringList& legacyAccountDefaults();
    static void clearLegacyAccountDefaults();

    // Keeps the bridge weakly, applies every state of its manager on a later turn of the main
    // thread, and starts the launch restore. Called once, right after the bridge is made.
    void attach(VeldaneAccountBridge* bridge);
    // One state of the account manager, applied to the fields; the state handler calls it.
    void applyManagerState(const VeldaneAccountManager::State& state);

    // Returns once the launch restore has finished, or 3 s after the call.
    QCoro::Task<> awaitLaunchRestore();
    // Restores once more and chooses the first screen.
    QCoro::Task<LaunchRoute> launchRoute();

    // The onboarding's browser sign-in. A cancel ends it quietly; other failures are thrown:
    // AuthError::unavailable without a bridge or window, else the manager's error as it came.
    QCoro::Task<> signIn(std::optional<ProviderHint> provider);
    // The settings window's browser sign-in; never throws.
    QCoro::Task<SignInResult> beginSignIn(std::optional<ProviderHint> provider);
    void cancelPendingSignIn();
    // Starts the sign-out and returns at once; the account is cleared when the manager reports
    // it signed out.
    void signOut();
    // The same sign-out, finished: done once the service was asked to revoke the session (or
    // could not be reached) and the stored session is forgotten. Never throws.
    QCoro::Task<> signOutAndWait();

    // The headers of a cloud request, read from the stored session on every call (on the calling
    // thread, which must not be the main thread: the keyring is asked, without a prompt); empty
    // when no request can be authorized.
    static HeaderMap storedAuthorizationHeaders();
    HeaderMap authorizationHeaders() const { return storedAuthorizationHeaders(); }
    // Sets the headers on the request, replacing earlier values; false, leaving the request as it
    // was, when there are none.
    bool applyAuthorization(QNetworkRequest& request) const;
    // Whether a value of the stored session may go into a request header: one with a control
    // character (a line break would start a header of its own) may not.
    static bool isSafeHeaderValue(const QString& value);

    // The log code of an account library error, e.g. "server_error_503_none".
    static QString veldaneErrorCode(const VeldaneError& error);
    // The error's case and values, e.g. "serverError(status: 503, code: nil)".
    static QString errorText(const VeldaneError& error);
    // The text a failed sign-in shows.
    static QString friendlySignInError(const std::exception& error);
    // "apple", "google", "email", or "none".
    static QString providerHintText(std::optional<ProviderHint> provider);

    const std::optional<QString>& veldaneAccountID() const { return m_veldaneAccountID; }
    const std::optional<QString>& accountEmail() const { return m_accountEmail; }
    bool isAuthenticating() const { return m_isAuthenticating; }
    bool didCompleteLaunchRestore() const { return m_didCompleteLaunchRestore; }
    bool isSignedIn() const;
    bool isAuthenticated() const;
    // Any thread.
    bool hasValidAppSession() const { return m_hasValidAppSession.load(); }
    VeldaneAccountBridge* bridge() const;

    QPointer<SyncService> syncService;

    // The launch restore wait's clock and sleep; tests replace them.
    std::function<Clock::time_point()> now;
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;

Q_SIGNALS:
    void veldaneAccountIDChanged();
    void accountEmailChanged();
    void isAuthenticatingChanged();
    void didCompleteLaunchRestoreChanged();
    // After each applied state of the account manager.
    void accountChangedNotification();

private:
    QCoro::Task<> runLaunchRestore(QPointer<VeldaneAccountBridge> bridge);
    void setVeldaneAccountID(std::optional<QString> value);
    void setAccountEmail(std::optional<QString> value);
    void setIsAuthenticating(bool value);
    void markLaunchRestoreDone();
    void identifyAccount() const;

    QPointer<VeldaneAccountBridge> m_bridge;
    std::optional<VeldaneAccountManager::StateSubscription> m_managerStateSubscription;
    std::optional<QString> m_veldaneAccountID;
    std::optional<QString> m_accountEmail;
    bool m_isAuthenticating = false;
    bool m_didCompleteLaunchRestore = false;
    std::atomic<bool> m_hasValidAppSession = false;
};
