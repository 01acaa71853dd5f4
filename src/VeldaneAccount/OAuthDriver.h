#pragma once

#include "VeldaneAccount/Internal/CancellationToken.h"
#include "VeldaneAccount/OAuthAuthorizationResult.h"
#include "VeldaneAccount/VeldaneConfig.h"
#include "VeldaneAccount/VeldaneError.h"
#include "VeldaneAccount/VeldaneRedaction.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

// The front half of a browser sign-in (OAuth 2.0 authorization code with PKCE S256 on an OpenID
// Connect issuer): discovery, the authorization request, the default browser, the redirect back
// through the application's URL scheme. The code is not exchanged here.
//
// At most one authorization is pending: a new one cancels the old one, and one left pending for
// the watchdog interval (300 s) is cancelled as if the user had. Everything runs on the main
// thread; resume() and cancelInFlight() end the pending call before they return. The issuer and
// the pages it names must be https (plain http only on this machine).
//
// Error texts and log fields never carry the redirect address, the code, the state or tokens.
class OAuthDriver : public QObject {
public:
    enum class ProviderHint { apple, google, email };
    static QString rawValue(ProviderHint hint);
    // Exactly "apple", "google" or "email".
    static std::optional<ProviderHint> providerHintFromRawValue(const QString& raw);

    // Opens an address in the user's default browser; false when it could not.
    using UrlOpener = std::function<bool(const QUrl&)>;

    static constexpr std::chrono::seconds defaultWatchdogInterval{300};

    // Without an opener the desktop's default browser is used.
    explicit OAuthDriver(VeldaneConfig config, UrlOpener opener = {});
    ~OAuthDriver() override;

    // The desktop has no web-authentication sheet: the window path opens the default browser too.
    QCoro::Task<OAuthAuthorizationResult> authorize(QWidget* window, std::optional<ProviderHint> provider);
    QCoro::Task<OAuthAuthorizationResult> authorizeViaSystemBrowser(std::optional<ProviderHint> provider);

    // Hands the redirect to the pending authorization; false when none is pending or the address
    // is not its redirect, or carries no state or another state than the authorization's (it
    // then stays pending: a stray return must not end someone's sign-in).
    bool resume(const QUrl& url);
    // Cancels the pending authorization; false when none was pending.
    bool cancelInFlight();
    bool isPending() const { return m_current != nullptr; }

    // For tests; applies to authorizations started afterwards.
    void setWatchdogInterval(std::chrono::milliseconds interval) { m_watchdogInterval = interval; }

    static QMap<QString, QString> authorizationAdditionalParameters(const VeldaneConfig& config,
                                                                    std::optional<ProviderHint> provider);

    // A failure of the OAuth client layer, before it becomes a VeldaneError.
    struct ClientError {
        QString domain;
        qint64 code = 0;
        QString description;
    };
    static QString clientErrorDomain() { return QStringLiteral("OAuthDriver"); }
    static constexpr qint64 userCanceledCode = -3;
    static VeldaneError map(const ClientError& error);

private:
    struct Flow;
    struct ServiceConfiguration {
        QUrl authorizationEndpoint;
    };

    QCoro::Task<ServiceConfiguration> discoverConfiguration();
    QUrl makeAuthorizationURL(const ServiceConfiguration& configuration, const Flow& flow,
                              std::optional<ProviderHint> provider) const;
    void endFlow(const std::shared_ptr<Flow>& flow);
    // Static: they run after the waiting call resumes, when the driver may be gone.
    static OAuthAuthorizationResult finishAuthorize(const Flow& flow, std::optional<ProviderHint> provider);
    static void logFailure(const VeldaneLogger& logger, VeldaneLogLevel level, const QString& event,
                           VeldaneRedaction::Classification classification,
                           std::optional<ProviderHint> provider, const std::optional<ClientError>& error);

    VeldaneConfig m_config;
    VeldaneLogger m_logger;
    UrlOpener m_opener;
    std::shared_ptr<Flow> m_current;
    std::chrono::milliseconds m_watchdogInterval{defaultWatchdogInterval};
    // Cancelled when the driver goes.
    CancellationToken m_lifetime;
};
