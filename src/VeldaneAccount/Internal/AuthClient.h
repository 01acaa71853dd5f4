#pragma once

#include "VeldaneAccount/Internal/AppleAuthcodeResponse.h"
#include "VeldaneAccount/Internal/CancellationToken.h"
#include "VeldaneAccount/Internal/DeprecationCheck.h"
#include "VeldaneAccount/Internal/HTTPAnswer.h"
#include "VeldaneAccount/Internal/IdentityThrottle.h"
#include "VeldaneAccount/Internal/TokenRefresher.h"
#include "VeldaneAccount/StoredSession.h"
#include "VeldaneAccount/VasResponse.h"
#include "VeldaneAccount/VeldaneConfig.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DPoPSigner;
class QNetworkAccessManager;

// The account library's only client of the identity service. Every request is built with one
// fixed set of headers, passes the request throttle, and comes back through the same checks:
// deprecation headers, the status map, JSON decoding. For requests on behalf of a signed-in
// session the client refreshes the session first when it is close to expiry, and after a 401 it
// refreshes once and repeats the request once with the new token.
//
// Failures arrive as VeldaneError only; events go to the configuration's logging hook. Owned
// through a shared pointer (make()): an operation keeps the client alive until it ends, while a
// running token rotation holds it only weakly.
//
// Its coroutines run on the main thread, like the rest of the library; the network work itself
// is asynchronous in the configuration's QNetworkAccessManager.
class AuthClient : public std::enable_shared_from_this<AuthClient> {
public:
    using SessionProvider = std::function<std::optional<StoredSession>()>;
    using SessionRefreshed = TokenRefresher::OnRotated;

    // Sessions that expire sooner than this are refreshed before an authenticated request.
    static constexpr qint64 proactiveRefreshWindowSeconds = 48 * 3600;

    // `dpopSigner` may be null: authenticated requests then go without a proof. Without a
    // throttle the client makes one with the production limits and the configuration's logger.
    // Without a URL session in the configuration the client makes its own.
    static std::shared_ptr<AuthClient> make(VeldaneConfig config,
                                            std::shared_ptr<const DPoPSigner> dpopSigner,
                                            std::shared_ptr<IdentityThrottle> throttle = nullptr);
    ~AuthClient();

    // The hooks are set by the account manager right after construction, before any request.
    void setOnDeprecationNotice(DeprecationCheck::NoticeHook hook)
    {
        m_onDeprecationNotice = std::move(hook);
    }
    // Tells the client which refresh token the signed-in session holds.
    void setCurrentSessionProvider(SessionProvider provider)
    {
        m_currentSessionProvider = std::move(provider);
    }
    // Called once per successful token rotation with the consumed token and the new response.
    void setOnSessionRefreshed(SessionRefreshed hook) { m_onSessionRefreshed = std::move(hook); }

    // 60 seconds: a request during which nothing moves that long fails as a transport timeout;
    // one whose answer is still arriving is not cut, however long it takes.
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    const VeldaneConfig& config() const { return m_config; }
    IdentityThrottle& throttle() const { return *m_throttle; }
    const TokenRefresher& tokenRefresher() const { return m_tokenRefresher; }

    // ---- Endpoints. All "POST"; a cancelled token makes them throw networkUnavailable. ----

    // The browser sign-in's code for a session. Sent without a token.
    QCoro::Task<VasResponse> exchangeAuthCode(QString code, std::optional<QString> verifier,
                                              std::optional<QString> redirectUri,
                                              std::optional<QString> installID,
                                              CancellationToken cancel = {});
    // One refresh request, straight through the throttle; never recovered.
    QCoro::Task<VasResponse> refresh(QString refreshToken, CancellationToken cancel = {});
    // Revokes the session; a 401 is not recovered.
    QCoro::Task<void> revokeSession(QString vas, CancellationToken cancel = {});
    // A Sign in with Apple authorization code for a session. Sent without a token.
    QCoro::Task<AppleAuthcodeResponse> exchangeAppleAuthCode(QString authorizationCode,
                                                             std::optional<QString> identityToken,
                                                             std::optional<QString> installID,
                                                             CancellationToken cancel = {});
    // The "app_data_token" text. Proactive refresh and 401 recovery apply.
    QCoro::Task<QString> getAppDataToken(QString vas, CancellationToken cancel = {});
    // The refresh through the token refresher: one rotation in flight, rotated tokens answered
    // from memory, the session-refreshed hook called once per rotation. A rotation that this call
    // starts ends with its token.
    QCoro::Task<VasResponse> refreshSerialized(QString refreshToken, CancellationToken cancel = {});

    // ---- The round trip, open for the endpoints above and for tests. ----

    // The request with the library's headers, a proof when `vas` and a signer are given, and the
    // default cache policy. The body goes separately with the send.
    static QNetworkRequest buildRequest(const QUrl& url, const QString& method,
                                        const std::optional<QString>& vas, const VeldaneConfig& config,
                                        const DPoPSigner* dpopSigner);
    // `path` resolved against the identity base address as a relative reference: a path that
    // begins with "/" replaces the base address's path. Absent when no absolute address results.
    static std::optional<QUrl> resolve(const QUrl& base, const QString& path);

    // One throttled send. Transport failures throw networkUnavailable (an answer larger than
    // ReplyReader::maximumBodySize among them), an answer that is not HTTP
    // malformedResponse("response"), a cancellation TaskCancelled; any status is returned.
    QCoro::Task<HTTPAnswer> perform(QUrl url, QString method, std::optional<QByteArray> body,
                                    std::optional<QString> vas, QString endpoint,
                                    CancellationToken cancel = {});
    // Path resolution, proactive refresh, the throttled send, the deprecation check and the 401
    // recovery. The status is left to the caller.
    QCoro::Task<HTTPAnswer> performWithAuthRecovery(QString path, QString method,
                                                    std::optional<QByteArray> body,
                                                    std::optional<QString> vas, bool allowAuthRecovery,
                                                    CancellationToken cancel = {});
    // Nothing for a 2xx status, else the VeldaneError of the status map (with its event).
    void mapStatusError(const HTTPAnswer& answer, const QString& endpoint) const;
    // Throws requiresUpgrade or clientKilled.
    void handleDeprecationHeaders(const HTTPAnswer& answer, const QString& endpoint) const;

private:
    AuthClient(VeldaneConfig config, std::shared_ptr<const DPoPSigner> dpopSigner,
               std::shared_ptr<IdentityThrottle> throttle);

    // The generic round trip: encoded body, recovery when allowed, status map, decoding into
    // Response. The refresh and the revoke go without recovery.
    template <typename Response>
    QCoro::Task<Response> request(QString path, std::optional<QByteArray> body, std::optional<QString> vas,
                                  QString responseName, bool allowAuthRecovery, CancellationToken cancel);
    QCoro::Task<HTTPAnswer> sendChecked(QUrl url, QString method, std::optional<QByteArray> body,
                                        std::optional<QString> vas, QString endpoint,
                                        CancellationToken cancel);
    QCoro::Task<HTTPAnswer> sendOnce(QUrl url, QString method, std::optional<QByteArray> body,
                                     std::optional<QString> vas, QString endpoint, CancellationToken cancel);
    template <typename Response>
    Response decode(const HTTPAnswer& answer, const QString& endpoint, const QString& responseName) const;
    static QCoro::Task<VasResponse> refreshThrough(std::weak_ptr<AuthClient> client, QString refreshToken,
                                                   CancellationToken cancel);
    void log(VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields) const;

    VeldaneConfig m_config;
    QNetworkAccessManager* m_session;
    std::unique_ptr<QNetworkAccessManager> m_ownSession;
    std::shared_ptr<const DPoPSigner> m_dpopSigner;
    VeldaneLogger m_logger;
    std::shared_ptr<IdentityThrottle> m_throttle;
    DeprecationCheck::NoticeHook m_onDeprecationNotice;
    SessionProvider m_currentSessionProvider;
    SessionRefreshed m_onSessionRefreshed;
    TokenRefresher m_tokenRefresher;
    std::chrono::milliseconds m_requestTimeout{60000};
};
