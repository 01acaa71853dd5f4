/*
 * Runs a browser authorization code flow with PKCE. authorizeViaSystemBrowser first fetches and
 * checks the issuer's discovery document, then builds a Flow with fresh state, nonce and PKCE
 * pair, opens the authorization URL and suspends on the flow. endFlow ends the flow and resumes
 * the waiter, which then returns a result or throws a VeldaneError. endFlow is reached from resume
 * when the redirect comes back, from cancelInFlight on user cancel, watchdog timeout or a newer
 * authorization, and from the destructor. m_current holds the one flow that resume or
 * cancelInFlight can end.
 */
#include "VeldaneAccount/OAuthDriver.h"

#include "VeldaneAccount/Internal/PKCE.h"
#include "VeldaneAccount/Internal/ReplyReader.h"
#include "VeldaneAccount/Internal/SecureRandom.h"
#include "VeldaneAccount/SecureAddress.h"
#include "VeldaneAccount/VeldaneRedaction.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <coroutine>
#include <utility>

namespace {

// Codes for the failures this driver raises itself in clientErrorDomain; they reach the log as
// error_code.
constexpr qint64 kBrowserUnavailableCode = -4;
constexpr qint64 kStateMismatchCode = -5;
constexpr qint64 kServerErrorCode = -6;
constexpr qint64 kDiscoveryFailedCode = -7;
constexpr qint64 kStrayReturnCode = -8;
// The limit given to ReplyReader for the discovery request. Running out is reported as
// QNetworkReply::TimeoutError.
constexpr std::chrono::seconds kDiscoveryTimeout{60};

QString withoutTrailingSlash(QString text)
{
    // Strips every trailing slash, so /tenant// becomes /tenant. Used both to build the discovery
    // path and to compare issuers.
    while (text.endsWith(QLatin1Char('/'))) {
        text.chop(1);
    }
    return text;
}

// The redirect is matched exactly; only scheme and host are read without regard to case.
bool sameEndpoint(const QUrl& a, const QUrl& b)
{
    // Query and fragment are not compared, so a return carrying code and state still matches the
    // configured redirect.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 && a.userInfo() == b.userInfo() &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port() == b.port() &&
           a.path() == b.path();
}

QByteArray formEncoded(const QString& text)
{
    // toPercentEncoding leaves only unreserved characters bare, so a space becomes %20 and an
    // ampersand or equals sign inside a value cannot split the query.
    return QUrl::toPercentEncoding(text);
}

} // namespace

// One authorization. It holds the values sent with the request and the outcome that resume,
// cancelInFlight or the destructor writes before endFlow marks it ended. It is shared by m_current
// and the suspended coroutine, and lives while either holds it.
struct OAuthDriver::Flow {
    QString state;
    QString nonce;
    // A new PKCE pair for each flow; finishAuthorize returns its verifier with the code.
    PKCE pkce = PKCE::generate();
    QUrl redirect;
    VeldaneLogger logger;

    bool ended = false;
    std::optional<ClientError> error;
    std::optional<QString> code;
    std::optional<QString> returnedState;
    // The coroutine suspended in authorizeViaSystemBrowser. endFlow clears it before resuming, so
    // it is resumed at most once.
    std::coroutine_handle<> waiter;
    // Parented to the driver; endFlow stops it and schedules its deletion.
    QTimer* watchdog = nullptr;

    struct Awaiter {
        std::shared_ptr<Flow> flow;
        // If the flow has already ended, the coroutine does not suspend at all.
        bool await_ready() const noexcept { return flow->ended; }
        void await_suspend(std::coroutine_handle<> handle) noexcept { flow->waiter = handle; }
        void await_resume() const noexcept {}
    };
};

QString OAuthDriver::rawValue(ProviderHint hint)
{
    switch (hint) {
    case ProviderHint::apple:
        return QStringLiteral("apple");
    case ProviderHint::google:
        return QStringLiteral("google");
    case ProviderHint::email:
        return QStringLiteral("email");
    }
    // Only a value outside the three hints reaches this empty result.
    return {};
}

std::optional<OAuthDriver::ProviderHint> OAuthDriver::providerHintFromRawValue(const QString& raw)
{
    // Exact, case-sensitive match against rawValue, so Google or an empty string yields no hint.
    for (ProviderHint hint : {ProviderHint::apple, ProviderHint::google, ProviderHint::email}) {
        if (raw == rawValue(hint)) {
            return hint;
        }
    }
    return std::nullopt;
}

OAuthDriver::OAuthDriver(VeldaneConfig config, UrlOpener opener)
    : m_config(std::move(config))
    , m_logger(m_config.logger())
    , m_opener(std::move(opener))
{
    if (!m_opener) {
        // The boolean that the opener returns decides whether the flow starts or fails at once.
        m_opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
}

OAuthDriver::~OAuthDriver()
{
    // A discovery still on the wire ends with the driver.
    m_lifetime.cancel();
    // The waiting call must not outlive the driver in silence; it only reads its own flow after
    // this point.
    if (auto flow = std::exchange(m_current, nullptr)) {
        // map turns userCanceledCode into authorizationCancelled, so the waiter resumed by endFlow
        // throws that error.
        flow->error = ClientError{clientErrorDomain(), userCanceledCode,
                                  QStringLiteral("The authorization was cancelled.")};
        endFlow(flow);
    }
}

QMap<QString, QString> OAuthDriver::authorizationAdditionalParameters(const VeldaneConfig& config,
                                                                      std::optional<ProviderHint> provider)
{
    // These keys go with every authorization. makeAuthorizationURL appends them after the standard
    // OAuth parameters.
    QMap<QString, QString> parameters{
        {QStringLiteral("veldane_app_slug"), config.appSlug()},
        {QStringLiteral("veldane_client_version"), config.clientVersion()},
        {QStringLiteral("veldane_lib_version"), config.libVersion()},
    };
    if (provider) {
        parameters.insert(QStringLiteral("provider"), rawValue(*provider));
        // Only the google hint also sends prompt=select_account.
        if (*provider == ProviderHint::google) {
            parameters.insert(QStringLiteral("prompt"), QStringLiteral("select_account"));
        }
    }
    return parameters;
}

VeldaneError OAuthDriver::map(const ClientError& error)
{
    // Only a user cancel in this driver's own domain maps to authorizationCancelled. Every other
    // error, including one in the QNetworkReply domain, becomes authorizationFailed with its
    // description.
    if (error.domain == clientErrorDomain() && error.code == userCanceledCode) {
        return VeldaneError::authorizationCancelled();
    }
    return VeldaneError::authorizationFailed(error.description);
}

// The widget is ignored; every authorization goes through the system browser.
QCoro::Task<OAuthAuthorizationResult> OAuthDriver::authorize(QWidget*, std::optional<ProviderHint> provider)
{
    auto task = authorizeViaSystemBrowser(provider);
    co_return co_await std::move(task);
}

QCoro::Task<OAuthAuthorizationResult>
OAuthDriver::authorizeViaSystemBrowser(std::optional<ProviderHint> provider)
{
    // The guard lets the coroutine notice a driver destroyed while discovery was awaited, and
    // throw instead of touching its members.
    const QPointer<OAuthDriver> self(this);
    auto discovery = discoverConfiguration();
    const ServiceConfiguration configuration = co_await std::move(discovery);
    if (!self) {
        throw VeldaneError::authorizationCancelled();
    }

    auto flow = std::make_shared<Flow>();
    // Fresh random values for each flow. resume checks the state against the return; the nonce
    // only goes out in the request.
    flow->state = SecureRandom::urlSafeString(32);
    flow->nonce = SecureRandom::urlSafeString(32);
    flow->redirect = m_config.redirectURI();
    flow->logger = m_logger;

    // One browser authorization at a time: the newer one wins.
    if (m_current) {
        // The older flow ends as a user cancel and its waiter is resumed. m_current is checked
        // again afterwards, and this call gives up if a flow is still registered.
        cancelInFlight();
        if (m_current) {
            throw VeldaneError::authorizationFailed(QStringLiteral("sign_in_already_in_progress"));
        }
    }

    const QUrl url = makeAuthorizationURL(configuration, *flow, provider);
    // The flow becomes current only once the browser has opened. A failed open records
    // kBrowserUnavailableCode and ends the flow with no wait.
    if (m_opener(url)) {
        m_current = flow;
        // Cancels the flow when no return arrives within m_watchdogInterval; endFlow stops it on
        // every other ending.
        flow->watchdog = new QTimer(this);
        flow->watchdog->setSingleShot(true);
        connect(flow->watchdog, &QTimer::timeout, this, [this] { cancelInFlight(); });
        flow->watchdog->start(m_watchdogInterval);
    } else {
        flow->error = ClientError{clientErrorDomain(), kBrowserUnavailableCode,
                                  QStringLiteral("Unable to open the browser.")};
        flow->ended = true;
    }

    if (!flow->ended) {
        // Named: GCC 12 destroys an awaiter built inside the co_await expression twice, which
        // would drop a reference to the flow that was never taken.
        Flow::Awaiter awaiter{flow};
        co_await awaiter;
    }
    // finishAuthorize either returns the code or throws, whatever ended the flow.
    co_return finishAuthorize(*flow, provider);
}

bool OAuthDriver::resume(const QUrl& url)
{
    // The local copy keeps the flow alive through endFlow, which resets m_current and may run the
    // waiter.
    const std::shared_ptr<Flow> flow = m_current;
    if (!flow || !sameEndpoint(url, flow->redirect)) {
        return false;
    }
    const QUrlQuery query(url);
    // Only the flow's own return may end it: the state is the one thing a page or program that
    // merely knows the redirect address cannot know. Anything else is somebody else's.
    const QStringList states = query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    // Every state value must equal the flow's. With state=s twice, the check passes here but is
    // refused below as a mismatch. With state=s and state=t, resume returns false and the flow
    // keeps waiting.
    const bool own =
        !states.isEmpty() && std::all_of(states.cbegin(), states.cend(),
                                         [&](const QString& state) { return state == flow->state; });
    if (!own) {
        logFailure(m_logger, VeldaneLogLevel::warning, QStringLiteral("oauth_return_ignored"),
                   VeldaneRedaction::Classification::auth, std::nullopt,
                   ClientError{clientErrorDomain(), kStrayReturnCode, QString()});
        return false;
    }
    if (query.hasQueryItem(QStringLiteral("error"))) {
        // The error code is the server's; it is shown only when it looks like one.
        static const QRegularExpression errorCode(QStringLiteral("^[A-Za-z0-9_.-]{1,64}\\z"));
        const QString code = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        QString description = QStringLiteral("The sign-in service refused the authorization");
        if (errorCode.match(code).hasMatch()) {
            description += QStringLiteral(" (%1)").arg(code);
        }
        // An error parameter wins over any code in the same return.
        flow->error = ClientError{clientErrorDomain(), kServerErrorCode, description + QLatin1Char('.')};
    } else if (states.size() != 1 || query.allQueryItemValues(QStringLiteral("code")).size() > 1) {
        // A response names each parameter once: with two codes or states, which one the server
        // issued cannot be told.
        flow->error = ClientError{clientErrorDomain(), kStateMismatchCode,
                                  QStringLiteral("The authorization response does not match the request.")};
    } else {
        flow->returnedState = states.first();
        // A missing or empty code leaves flow->code unset, and finishAuthorize then fails with
        // empty_response.
        if (query.hasQueryItem(QStringLiteral("code"))) {
            const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
            if (!code.isEmpty()) {
                flow->code = code;
            }
        }
    }
    // Every owned return ends the flow, with a code or an error, and reports that the URL was
    // handled.
    endFlow(flow);
    return true;
}

bool OAuthDriver::cancelInFlight()
{
    const std::shared_ptr<Flow> flow = m_current;
    if (!flow) {
        return false;
    }
    // Also reached from the watchdog and from a newer authorization; both are reported as a user
    // cancel.
    flow->error = ClientError{clientErrorDomain(), userCanceledCode,
                              QStringLiteral("The user cancelled the authorization.")};
    endFlow(flow);
    return true;
}

void OAuthDriver::endFlow(const std::shared_ptr<Flow>& flow)
{
    if (flow->watchdog) {
        flow->watchdog->stop();
        // deleteLater rather than delete, because endFlow can run inside this timer's own timeout
        // signal.
        flow->watchdog->deleteLater();
        flow->watchdog = nullptr;
    }
    // A flow that is no longer current, such as the one the destructor took, is still marked ended
    // and resumed, and m_current is left alone.
    if (m_current == flow) {
        m_current.reset();
    }
    flow->ended = true;
    // exchange clears the handle before resuming, so a second endFlow on the same flow resumes
    // nothing.
    if (auto waiter = std::exchange(flow->waiter, nullptr)) {
        waiter.resume();
    }
}

OAuthAuthorizationResult OAuthDriver::finishAuthorize(const Flow& flow, std::optional<ProviderHint> provider)
{
    const QString event = QStringLiteral("oauth_authorize_failed");
    if (flow.error) {
        VeldaneError mapped = map(*flow.error);
        // A cancellation is logged at info level under the cancelled class; every other error is
        // logged as a warning.
        if (mapped.code() == VeldaneError::Code::authorizationCancelled) {
            logFailure(flow.logger, VeldaneLogLevel::info, event, VeldaneRedaction::Classification::cancelled,
                       provider, flow.error);
        } else {
            logFailure(flow.logger, VeldaneLogLevel::warning, event, VeldaneRedaction::Classification::auth,
                       provider, flow.error);
        }
        throw mapped;
    }
    if (flow.code) {
        // Success returns the code together with this flow's PKCE verifier and the state that came
        // back.
        return OAuthAuthorizationResult{*flow.code, flow.pkce.codeVerifier(), flow.returnedState};
    }
    logFailure(flow.logger, VeldaneLogLevel::warning, event, VeldaneRedaction::Classification::auth, provider,
               std::nullopt);
    throw VeldaneError::authorizationFailed(QStringLiteral("empty_response"));
}

void OAuthDriver::logFailure(const VeldaneLogger& logger, VeldaneLogLevel level, const QString& event,
                             VeldaneRedaction::Classification classification,
                             std::optional<ProviderHint> provider, const std::optional<ClientError>& error)
{
    // With no logger nothing is logged. Otherwise the fields carry only the class, the provider
    // and the error's domain and code, never its description.
    if (!logger) {
        return;
    }
    QMap<QString, QString> fields{{QStringLiteral("class"), VeldaneRedaction::rawValue(classification)}};
    if (provider) {
        fields.insert(QStringLiteral("provider"), rawValue(*provider));
    }
    if (error) {
        fields.insert(QStringLiteral("error_domain"), error->domain);
        fields.insert(QStringLiteral("error_code"), QString::number(error->code));
    }
    logger(level, event, fields);
}

QUrl OAuthDriver::makeAuthorizationURL(const ServiceConfiguration& configuration, const Flow& flow,
                                       std::optional<ProviderHint> provider) const
{
    // The standard request parameters come first, then the additional ones in QMap's sorted key
    // order.
    QList<QPair<QString, QString>> parameters{
        {QStringLiteral("response_type"), QStringLiteral("code")},
        {QStringLiteral("client_id"), m_config.clientID()},
        {QStringLiteral("redirect_uri"), m_config.redirectURI().toString(QUrl::FullyEncoded)},
        {QStringLiteral("scope"), m_config.scopes().join(QLatin1Char(' '))},
        {QStringLiteral("state"), flow.state},
        {QStringLiteral("nonce"), flow.nonce},
        {QStringLiteral("code_challenge"), flow.pkce.codeChallenge()},
        {QStringLiteral("code_challenge_method"), flow.pkce.codeChallengeMethod()},
    };
    const auto additional = authorizationAdditionalParameters(m_config, provider);
    for (auto it = additional.cbegin(); it != additional.cend(); ++it) {
        parameters.append({it.key(), it.value()});
    }

    // A query already in the authorization endpoint is kept, and the new parameters follow it
    // after an ampersand.
    QByteArray query = configuration.authorizationEndpoint.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, value] : parameters) {
        if (!query.isEmpty()) {
            query += '&';
        }
        query += formEncoded(name) + '=' + formEncoded(value);
    }
    QUrl url = configuration.authorizationEndpoint;
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

QCoro::Task<OAuthDriver::ServiceConfiguration> OAuthDriver::discoverConfiguration()
{
    const QPointer<OAuthDriver> self(this);
    const VeldaneLogger logger = m_logger;
    // Every discovery failure is logged under one event with the transport class before its error
    // is thrown.
    const auto fail = [&logger](const std::optional<ClientError>& error) {
        logFailure(logger, VeldaneLogLevel::warning, QStringLiteral("oauth_discovery_failed"),
                   VeldaneRedaction::Classification::transport, std::nullopt, error);
    };

    const QUrl issuer = m_config.authorityURL();
    QUrl discoveryURL = issuer;
    // The path is appended to the issuer's own path, so an issuer path /tenant/ gives
    // /tenant/.well-known/openid-configuration.
    discoveryURL.setPath(withoutTrailingSlash(issuer.path()) +
                         QStringLiteral("/.well-known/openid-configuration"));

    // The discovery document says where the user types their password: it must come over a
    // channel nobody can alter, and name only such places.
    if (!SecureAddress::isAcceptable(issuer)) {
        const ClientError error{clientErrorDomain(), kDiscoveryFailedCode,
                                QStringLiteral("The sign-in service's address is not secure.")};
        fail(error);
        throw map(error);
    }

    QNetworkAccessManager* session = m_config.urlSession();
    std::unique_ptr<QNetworkAccessManager, ReplyReader::DeleteLater> ownSession;
    // Without a configured network manager, one is made for this request and released through
    // DeleteLater when the coroutine ends.
    if (!session) {
        ownSession.reset(new QNetworkAccessManager);
        session = ownSession.get();
    }
    QNetworkRequest request(discoveryURL);
    request.setRawHeader("Accept", "application/json");
    const std::unique_ptr<QNetworkReply, ReplyReader::DeleteLater> reply(session->get(request));
    auto reading = ReplyReader::read(reply.get(), kDiscoveryTimeout, m_lifetime);
    const ReplyReader::Result read = co_await std::move(reading);
    // A cancelled read, as when the destructor cancels m_lifetime, and a destroyed driver both end
    // as authorizationCancelled.
    if (read.outcome == ReplyReader::Outcome::cancelled || !self) {
        throw VeldaneError::authorizationCancelled();
    }

    if (read.outcome != ReplyReader::Outcome::finished || reply->error() != QNetworkReply::NoError) {
        QNetworkReply::NetworkError code = reply->error();
        // Timeouts and oversized bodies have no network error of their own, so they are logged as
        // TimeoutError and UnknownContentError in the QNetworkReply domain.
        if (read.outcome == ReplyReader::Outcome::timedOut) {
            code = QNetworkReply::TimeoutError;
        } else if (read.outcome == ReplyReader::Outcome::tooLarge) {
            code = QNetworkReply::UnknownContentError;
        }
        const ClientError error{QStringLiteral("QNetworkReply"), static_cast<qint64>(code),
                                QStringLiteral("The sign-in service could not be reached.")};
        fail(error);
        throw map(error);
    }
    // A body that is not a JSON object gives an empty object here and is reported as
    // discovery_empty.
    const QJsonObject document = QJsonDocument::fromJson(read.body).object();
    if (document.isEmpty()) {
        fail(std::nullopt);
        throw VeldaneError::authorizationFailed(QStringLiteral("discovery_empty"));
    }
    const QUrl endpoint(document.value(QStringLiteral("authorization_endpoint")).toString(),
                        QUrl::StrictMode);
    // Not used here, but a document that would send the code over plain http elsewhere is not
    // one to follow either.
    const QJsonValue tokenEndpoint = document.value(QStringLiteral("token_endpoint"));
    // A missing or null token_endpoint is allowed; any other value must pass the same
    // secure-address check.
    const bool tokenEndpointSecure =
        tokenEndpoint.isUndefined() || tokenEndpoint.isNull() ||
        SecureAddress::isAcceptable(QUrl(tokenEndpoint.toString(), QUrl::StrictMode));
    // Both issuers lose their trailing slashes before comparing, so a configured issuer ending in
    // a slash matches one announced without it.
    const QString announcedIssuer = document.value(QStringLiteral("issuer")).toString();
    // OpenID Connect Discovery: the document must name the issuer it was fetched from.
    if (!SecureAddress::isAcceptable(endpoint) || !tokenEndpointSecure ||
        withoutTrailingSlash(announcedIssuer) != withoutTrailingSlash(issuer.toString(QUrl::FullyEncoded))) {
        const ClientError error{clientErrorDomain(), kDiscoveryFailedCode,
                                QStringLiteral("The sign-in service's configuration is not valid.")};
        fail(error);
        throw map(error);
    }
    // Only the authorization endpoint is kept; the token endpoint was checked and is not returned.
    co_return ServiceConfiguration{endpoint};
}
