/*
 * Sends POST requests to the identity service and turns each answer into a decoded response or a
 * VeldaneError. An endpoint calls request<Response>, which goes through performWithAuthRecovery:
 * it resolves the path, may refresh the session first, and sends through sendChecked. sendChecked
 * calls perform, which runs sendOnce under the throttle; sendOnce builds the request and reads the
 * reply. Each answer then passes the deprecation check, the status map and JSON decoding, in that
 * order. Every token refresh goes through the shared token refresher, which reads the session
 * provider and calls the refreshed hook. Those hooks must be set before the first request.
 */
#include "VeldaneAccount/Internal/AuthClient.h"

#include "VeldaneAccount/DPoPSigner.h"
#include "VeldaneAccount/Internal/AppDataTokenResponse.h"
#include "VeldaneAccount/Internal/EmptyResponse.h"
#include "VeldaneAccount/Internal/IdentityRequestBodies.h"
#include "VeldaneAccount/Internal/KeyringWork.h"
#include "VeldaneAccount/Internal/ReplyReader.h"
#include "VeldaneAccount/VeldaneAccountLibrary.h"
#include "VeldaneAccount/VeldaneError.h"
#include "VeldaneAccount/VeldaneJSON.h"
#include "VeldaneAccount/VeldaneRedaction.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// Used by request() for every endpoint.
const QString kPost = QStringLiteral("POST");

// The code of an error body: the "error" text of a JSON object; absent for anything else.
std::optional<QString> errorCode(const QByteArray& body)
{
    // Anything the JSON readers reject, such as a body that is not an object or is not JSON at
    // all, gives no code. The status map then reports the error without one.
    try {
        return VeldaneJSON::optionalString(VeldaneJSON::object(VeldaneJSON::parse(body)),
                                           QStringLiteral("error"));
    } catch (const VeldaneJSON::Error&) {
        return std::nullopt;
    }
}

} // namespace

// The constructor is private, so make() uses new. Ownership must be shared because the coroutines
// call shared_from_this().
std::shared_ptr<AuthClient> AuthClient::make(VeldaneConfig config,
                                             std::shared_ptr<const DPoPSigner> dpopSigner,
                                             std::shared_ptr<IdentityThrottle> throttle)
{
    return std::shared_ptr<AuthClient>(
        new AuthClient(std::move(config), std::move(dpopSigner), std::move(throttle)));
}

AuthClient::AuthClient(VeldaneConfig config, std::shared_ptr<const DPoPSigner> dpopSigner,
                       std::shared_ptr<IdentityThrottle> throttle)
    : m_config(std::move(config))
    , m_session(m_config.urlSession())
    , m_dpopSigner(std::move(dpopSigner))
    , m_logger(m_config.logger())
    , m_throttle(throttle ? std::move(throttle)
                          : std::make_shared<IdentityThrottle>(IdentityThrottleOptions::production(),
                                                               m_config.logger()))
{
    // When the configuration gives no manager, the client owns one, and m_session points into
    // m_ownSession for as long as the client lives.
    if (!m_session) {
        m_ownSession = std::make_unique<QNetworkAccessManager>();
        m_session = m_ownSession.get();
    }
}

AuthClient::~AuthClient() = default;

// ---- Endpoints ----

QCoro::Task<VasResponse> AuthClient::exchangeAuthCode(QString code, std::optional<QString> verifier,
                                                      std::optional<QString> redirectUri,
                                                      std::optional<QString> installID,
                                                      CancellationToken cancel)
{
    // Recovery is allowed here, but no token is passed, so the checks at the first send find no
    // token and return the first answer.
    const QJsonObject body =
        IdentityRequestBodies::exchangeBody(m_config, code, verifier, redirectUri, installID);
    co_return co_await request<VasResponse>(QStringLiteral("/api/app-sessions/exchange"),
                                            VeldaneJSON::write(body), std::nullopt,
                                            QStringLiteral("VasResponse"), true, cancel);
}

QCoro::Task<VasResponse> AuthClient::refresh(QString refreshToken, CancellationToken cancel)
{
    const QJsonObject body = IdentityRequestBodies::refreshBody(m_config, refreshToken);
    // No recovery, because a 401 here must not start another refresh of the same session.
    co_return co_await request<VasResponse>(QStringLiteral("/api/app-sessions/refresh"),
                                            VeldaneJSON::write(body), std::nullopt,
                                            QStringLiteral("VasResponse"), false, cancel);
}

QCoro::Task<void> AuthClient::revokeSession(QString vas, CancellationToken cancel)
{
    // There is no body; the token travels only in the Authorization header. The decoded
    // EmptyResponse is discarded.
    co_await request<EmptyResponse>(QStringLiteral("/api/sessions/revoke"), std::nullopt, vas,
                                    QStringLiteral("EmptyResponse"), false, cancel);
}

QCoro::Task<AppleAuthcodeResponse> AuthClient::exchangeAppleAuthCode(QString authorizationCode,
                                                                     std::optional<QString> identityToken,
                                                                     std::optional<QString> installID,
                                                                     CancellationToken cancel)
{
    const QJsonObject body =
        IdentityRequestBodies::appleAuthcodeBody(m_config, authorizationCode, identityToken, installID);
    co_return co_await request<AppleAuthcodeResponse>(QStringLiteral("/api/integrations/apple/authcode"),
                                                      VeldaneJSON::write(body), std::nullopt,
                                                      QStringLiteral("AppleAuthcodeResponse"), true, cancel);
}

QCoro::Task<QString> AuthClient::getAppDataToken(QString vas, CancellationToken cancel)
{
    const QJsonObject body = IdentityRequestBodies::appDataTokenBody(m_config);
    // The token is passed and recovery is allowed, so a session close to expiry is refreshed first
    // and a 401 gets one retry.
    const AppDataTokenResponse response = co_await request<AppDataTokenResponse>(
        QStringLiteral("/api/app-data-token"), VeldaneJSON::write(body), vas,
        QStringLiteral("AppDataTokenResponse"), true, cancel);
    co_return response.appDataToken();
}

QCoro::Task<VasResponse> AuthClient::refreshSerialized(QString refreshToken, CancellationToken cancel)
{
    // The client is held strongly for this call. The closure given to the refresher holds it only
    // weakly, so a stored closure does not keep the client alive.
    const auto self = shared_from_this();
    const std::weak_ptr<AuthClient> weak = self;
    auto perform = [weak, refreshToken, cancel] { return refreshThrough(weak, refreshToken, cancel); };
    co_return co_await m_tokenRefresher.refresh(refreshToken, std::move(perform), m_onSessionRefreshed);
}

QCoro::Task<VasResponse> AuthClient::refreshThrough(std::weak_ptr<AuthClient> client, QString refreshToken,
                                                    CancellationToken cancel)
{
    // If the client is already gone when the refresher runs the closure, the refresh fails as a
    // network failure.
    const auto strong = client.lock();
    if (!strong) {
        throw VeldaneError::networkUnavailable();
    }
    co_return co_await strong->refresh(refreshToken, cancel);
}

// ---- Round trip ----

QNetworkRequest AuthClient::buildRequest(const QUrl& url, const QString& method,
                                         const std::optional<QString>& vas, const VeldaneConfig& config,
                                         const DPoPSigner* dpopSigner)
{
    QNetworkRequest request(url);
    // Qt would follow a redirect to another host with the session token and proof in tow; such
    // an answer goes to the status map instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    // The User-Agent and both version headers go on every request, with or without a token.
    request.setRawHeader("User-Agent", VeldaneAccountLibrary::versionLine(config.clientVersion()).toUtf8());
    request.setRawHeader("Veldane-Lib-Version", config.libVersion().toUtf8());
    request.setRawHeader("Veldane-Client-Version", config.clientVersion().toUtf8());
    if (vas) {
        request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + vas->toUtf8());
        // A proof is sent only with a token and a signer. If the signer fails, the request still
        // goes out, with only the bearer token.
        if (dpopSigner) {
            try {
                request.setRawHeader("DPoP", dpopSigner->generateProof(url, method, vas).toUtf8());
            } catch (const std::exception&) {
                // The service decides whether a request without a proof is good enough.
            }
        }
    }
    return request;
}

std::optional<QUrl> AuthClient::resolve(const QUrl& base, const QString& path)
{
    const QUrl relative(path);
    if (!base.isValid() || !relative.isValid()) {
        return std::nullopt;
    }
    const QUrl url = base.resolved(relative);
    // A relative base gives a relative result, which cannot be sent and so counts as a failure.
    if (!url.isValid() || url.isRelative()) {
        return std::nullopt;
    }
    return url;
}

QCoro::Task<HTTPAnswer> AuthClient::perform(QUrl url, QString method, std::optional<QByteArray> body,
                                            std::optional<QString> vas, QString endpoint,
                                            CancellationToken cancel)
{
    // The closure captures this, and self keeps it alive while the throttle may call the closure,
    // including for repeated attempts.
    const auto self = shared_from_this();
    // Each attempt builds its request anew, so a repeat carries a fresh proof.
    auto send = [this, url, method, body, vas, endpoint, cancel] {
        return sendOnce(url, method, body, vas, endpoint, cancel);
    };
    co_return co_await m_throttle->run(url, method, std::move(send), cancel);
}

QCoro::Task<HTTPAnswer> AuthClient::sendOnce(QUrl url, QString method, std::optional<QByteArray> body,
                                             std::optional<QString> vas, QString endpoint,
                                             CancellationToken cancel)
{
    const auto self = shared_from_this();
    // A request that is already cancelled fails before any keyring or network work.
    cancel.throwIfCancelled();
    // The signer is prepared only for requests that will carry a proof. It is checked again after
    // the wait, in case the caller cancelled meanwhile.
    if (vas && m_dpopSigner && !m_dpopSigner->isPrepared()) {
        // The key is looked for in the keyring the first time a proof is needed: never on the
        // main thread, and without a prompt (no user's action here).
        auto preparing = KeyringWork::prepareSigner(m_dpopSigner);
        co_await std::move(preparing);
        cancel.throwIfCancelled();
    }
    const QNetworkRequest request = buildRequest(url, method, vas, m_config, m_dpopSigner.get());
    // The deleter schedules deleteLater, so the reply is released on every exit path, thrown
    // errors included.
    const std::unique_ptr<QNetworkReply, ReplyReader::DeleteLater> reply(
        m_session->sendCustomRequest(request, method.toLatin1(), body.value_or(QByteArray())));

    auto reading = ReplyReader::read(reply.get(), m_requestTimeout, cancel);
    const ReplyReader::Result read = co_await std::move(reading);
    // Only a finished read goes on to inspect the reply. The other outcomes each end the call
    // here.
    switch (read.outcome) {
    case ReplyReader::Outcome::finished:
        break;
    case ReplyReader::Outcome::cancelled:
        // The caller's choice, not a failure of the network.
        throw TaskCancelled();
    case ReplyReader::Outcome::timedOut:
        log(VeldaneLogLevel::warning, QStringLiteral("request_transport_failed"),
            VeldaneRedaction::transportFailure(endpoint, QNetworkReply::TimeoutError));
        throw VeldaneError::networkUnavailable();
    case ReplyReader::Outcome::tooLarge:
        // No answer of the identity service is this large: what sends it is not the service.
        log(VeldaneLogLevel::warning, QStringLiteral("request_transport_failed"),
            VeldaneRedaction::transportFailure(endpoint, QNetworkReply::UnknownContentError));
        throw VeldaneError::networkUnavailable();
    }

    // The status comes first: a 404 also sets a reply error, but it must reach the status map as
    // an answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        // Qt reports HTTP error statuses as reply errors too: any answer with a status is an answer.
        HTTPAnswer answer;
        answer.status = status.toInt();
        answer.url = reply->url();
        // Only HTTP/2 is recognised; every other answer is labelled HTTP/1.1.
        answer.httpVersion = reply->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool()
                                 ? QStringLiteral("HTTP/2")
                                 : QStringLiteral("HTTP/1.1");
        answer.headers = reply->rawHeaderPairs();
        answer.body = read.body;
        co_return answer;
    }
    // With no status and an error, the failure is a transport failure, such as a refused
    // connection.
    if (reply->error() != QNetworkReply::NoError) {
        log(VeldaneLogLevel::warning, QStringLiteral("request_transport_failed"),
            VeldaneRedaction::transportFailure(endpoint, reply->error()));
        throw VeldaneError::networkUnavailable();
    }
    // With neither a status nor an error, the reply was not HTTP, so it is reported as malformed
    // rather than as a network failure.
    log(VeldaneLogLevel::error, QStringLiteral("request_decode_failed"),
        VeldaneRedaction::decodeFailure(endpoint, QStringLiteral("response")));
    throw VeldaneError::malformedResponse(QStringLiteral("response"));
}

QCoro::Task<HTTPAnswer> AuthClient::sendChecked(QUrl url, QString method, std::optional<QByteArray> body,
                                                std::optional<QString> vas, QString endpoint,
                                                CancellationToken cancel)
{
    HTTPAnswer answer;
    bool cancelled = false;
    // A cancellation is recorded and rethrown after the handler as networkUnavailable, which is
    // the only cancellation error the endpoints report.
    try {
        answer = co_await perform(url, method, body, vas, endpoint, cancel);
    } catch (const TaskCancelled&) {
        cancelled = true;
    }
    if (cancelled) {
        throw VeldaneError::networkUnavailable();
    }
    // The deprecation check runs before the status map, so its error wins even for an error
    // status.
    handleDeprecationHeaders(answer, endpoint);
    co_return answer;
}

QCoro::Task<HTTPAnswer> AuthClient::performWithAuthRecovery(QString path, QString method,
                                                            std::optional<QByteArray> body,
                                                            std::optional<QString> vas,
                                                            bool allowAuthRecovery, CancellationToken cancel)
{
    const auto self = shared_from_this();
    // A path that does not resolve to an absolute address fails before any network work.
    const std::optional<QUrl> url = resolve(m_config.identityURL(), path);
    if (!url) {
        throw VeldaneError::malformedResponse(QStringLiteral("url"));
    }

    std::optional<QString> token = vas;
    // The proactive refresh needs recovery allowed, a token, a provider and a stored refresh
    // token. If the session expires in 24 hours, that is before the 48-hour horizon, so it
    // refreshes. At 72 hours it does not.
    if (allowAuthRecovery && vas && m_currentSessionProvider) {
        const std::optional<StoredSession> stored = m_currentSessionProvider();
        const QDateTime horizon = QDateTime::currentDateTimeUtc().addSecs(proactiveRefreshWindowSeconds);
        if (stored && stored->refreshToken() && stored->expiresAt() < horizon) {
            try {
                auto refreshing = refreshSerialized(*stored->refreshToken(), cancel);
                // On success the request uses the new token; on failure it keeps the caller's.
                token = (co_await std::move(refreshing)).vas();
            } catch (...) {
                // The old token may still be good; the service will say if not.
            }
        }
    }

    const HTTPAnswer first = co_await sendChecked(*url, method, body, token, path, cancel);
    // Any status other than 401, or a 401 with no way to recover, is returned unchanged for the
    // caller's status map.
    if (first.status != 401 || !allowAuthRecovery || !token || !m_currentSessionProvider) {
        co_return first;
    }
    // The session is read again, so the refresh uses whatever refresh token the provider holds
    // now, possibly one rotated by the proactive refresh.
    const std::optional<StoredSession> stored = m_currentSessionProvider();
    if (!stored || !stored->refreshToken()) {
        co_return first;
    }
    std::optional<VasResponse> refreshed;
    try {
        auto refreshing = refreshSerialized(*stored->refreshToken(), cancel);
        refreshed = co_await std::move(refreshing);
    } catch (...) {
        // The first 401 stands and is mapped as such.
    }
    if (!refreshed) {
        co_return first;
    }
    // There is only one retry: its answer, even another 401, goes straight to the caller.
    co_return co_await sendChecked(*url, method, body, refreshed->vas(), path, cancel);
}

template <typename Response>
QCoro::Task<Response> AuthClient::request(QString path, std::optional<QByteArray> body,
                                          std::optional<QString> vas, QString responseName,
                                          bool allowAuthRecovery, CancellationToken cancel)
{
    // The status map runs before decoding, so only 2xx bodies are decoded.
    const HTTPAnswer answer =
        co_await performWithAuthRecovery(path, kPost, body, vas, allowAuthRecovery, cancel);
    mapStatusError(answer, path);
    co_return decode<Response>(answer, path, responseName);
}

template <typename Response>
Response AuthClient::decode(const HTTPAnswer& answer, const QString& endpoint,
                            const QString& responseName) const
{
    try {
        // The whole body is the response object, because fromJSON gets no key.
        return Response::fromJSON(VeldaneJSON::parse(answer.body));
    } catch (const VeldaneJSON::Error&) {
        log(VeldaneLogLevel::error, QStringLiteral("request_decode_failed"),
            VeldaneRedaction::decodeFailure(endpoint, responseName));
        throw VeldaneError::malformedResponse(responseName);
    }
}

void AuthClient::mapStatusError(const HTTPAnswer& answer, const QString& endpoint) const
{
    using VeldaneRedaction::Classification;
    if (answer.status >= 200 && answer.status <= 299) {
        return;
    }
    const std::optional<QString> code = errorCode(answer.body);
    // A 401 here means recovery was not allowed or did not help. It is logged as a warning, while
    // other statuses are logged as errors.
    if (answer.status == 401) {
        log(VeldaneLogLevel::warning, QStringLiteral("request_auth_failed"),
            VeldaneRedaction::serverFailure(endpoint, 401, code, Classification::auth));
        throw VeldaneError::sessionExpired();
    }
    log(VeldaneLogLevel::error, QStringLiteral("request_server_failed"),
        VeldaneRedaction::serverFailure(endpoint, answer.status, code, Classification::server));
    // For example, a 500 whose body is {"error":"busy"} throws serverError(500, "busy").
    throw VeldaneError::serverError(answer.status, code);
}

void AuthClient::handleDeprecationHeaders(const HTTPAnswer& answer, const QString& endpoint) const
{
    DeprecationCheck::handleDeprecationHeaders(answer, endpoint, m_config, m_onDeprecationNotice);
}

void AuthClient::log(VeldaneLogLevel level, const QString& event, const QMap<QString, QString>& fields) const
{
    // The logger is optional; without one, events are dropped.
    if (m_logger) {
        m_logger(level, event, fields);
    }
}
