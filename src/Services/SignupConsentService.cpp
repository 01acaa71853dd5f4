/*
 * Records signup consents over HTTP. submit first checks that the bridge's session has a "vas_"
 * token and header-safe values, then picks the shared network manager or makes its own. It posts a
 * terms record and then a privacy record, each with a bearer token and, when one can be made, a
 * DPoP proof. If marketing was ticked and an e-mail exists, it then posts an unauthenticated
 * contact capture. Bodies are compact JSON with keys in a fixed order, and post turns every
 * timeout, non-2xx status or transport error into one log line, so nothing reaches the caller.
 */
#include "Services/SignupConsentService.h"

#include "Services/AccountSessionService.h"
#include "Services/DiagnosticLog.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedPointer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace {

const QString kLogPrefix = QStringLiteral("[SignupConsentService] ");

// One string as JSON text, escaped as JSON requires: the document writer's, without the brackets.
QByteArray jsonString(const QString& text)
{
    // Wrapping the text in a one-element array lets the JSON writer do the escaping: a"b becomes
    // ["a\"b"], and cutting the first and last byte leaves the quoted string "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// Compact JSON of an object whose members keep the given order (QJsonObject sorts its keys).
QByteArray orderedObject(const QList<QPair<QString, QString>>& members)
{
    // Keys and values are escaped alike and joined in list order: {{"kind","terms"}} gives
    // {"kind":"terms"}, and an empty list gives {}.
    QByteArrayList pairs;
    for (const auto& [key, value] : members) {
        pairs.append(jsonString(key) + ':' + jsonString(value));
    }
    return '{' + pairs.join(',') + '}';
}

QNetworkRequest jsonPost(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The consent records carry the session token: no other host is ever sent them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    return request;
}

// Sends one POST and waits for its end or the timeout; what went wrong becomes one error line
// starting with the label.
QCoro::Task<> post(QPointer<QNetworkAccessManager> network, QNetworkRequest request, QByteArray body,
                   std::chrono::milliseconds timeout, QString label)
{
    // The shared manager may already be destroyed when this runs; then nothing is sent and only
    // the log line remains.
    if (!network) {
        DiagnosticLog::error(kLogPrefix + label + QStringLiteral(" error: the network is not available"));
        co_return;
    }
    // Deleting through deleteLater covers every co_return below, including the timeout path after
    // abort.
    const QScopedPointer<QNetworkReply, QScopedPointerDeleteLater> reply(network->post(request, body));
    bool timedOut = false;
    // A reply that has already finished skips the wait, so timedOut stays false.
    if (!reply->isFinished()) {
        // Named, not temporaries inside the co_await: GCC 12 can destroy those too early.
        auto awaitable = qCoro(reply.get());
        auto finished = awaitable.waitForFinished(timeout);
        // waitForFinished yields false when the timeout passes first; abort then ends the request
        // so the reply can be deleted.
        timedOut = !co_await finished;
        if (timedOut) {
            reply->abort();
        }
    }
    if (timedOut) {
        DiagnosticLog::error(kLogPrefix + label + QStringLiteral(" error: The request timed out."));
        co_return;
    }
    // Qt reports an error status as a reply error too: an answer with a status is an answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // With a status the server did answer: 2xx is silent, and anything else is logged as, for
    // example, "consent terms failed: HTTP 404", without Qt's error text.
    if (status.isValid()) {
        const int code = status.toInt();
        if (code < 200 || code > 299) {
            DiagnosticLog::error(kLogPrefix + label + QStringLiteral(" failed: HTTP ") +
                                 QString::number(code));
        }
        co_return;
    }
    // Without a status no answer came (for example, the host could not be reached), so Qt's error
    // string is logged.
    if (reply->error() != QNetworkReply::NoError) {
        DiagnosticLog::error(kLogPrefix + label + QStringLiteral(" error: ") + reply->errorString());
    }
}

} // namespace

// ---- Payloads ----

SignupConsentService::ConsentPayload SignupConsentService::ConsentPayload::forKind(const QString& kind)
{
    // Version, surface and text are the same for every record, so the two bodies differ only in
    // kind.
    return {kind, SignupConsentService::consentVersion(), consentSurface(),
            SignupConsentService::verbatimText()};
}

QByteArray SignupConsentService::ConsentPayload::encoded() const
{
    // The order of this list is the key order in the body.
    return orderedObject({{QStringLiteral("kind"), kind},
                          {QStringLiteral("version"), version},
                          {QStringLiteral("surface"), surface},
                          {QStringLiteral("verbatim_text"), verbatimText}});
}

SignupConsentService::MarketingPayload SignupConsentService::MarketingPayload::make(
    const QString& email, const std::optional<QString>& veldaneAccountID, const QString& consentMethod)
{
    // List, app and source slugs are fixed; the recorded consent text is the check box label and
    // the version is the shared consent version.
    return {email,
            QStringLiteral("quillshot_marketing"),
            QStringLiteral("quillshot"),
            QStringLiteral("signup"),
            consentMethod,
            optInText(),
            SignupConsentService::consentVersion(),
            veldaneAccountID};
}

QByteArray SignupConsentService::MarketingPayload::encoded() const
{
    QList<QPair<QString, QString>> members{{QStringLiteral("email"), email},
                                           {QStringLiteral("list_slug"), listSlug},
                                           {QStringLiteral("app_slug"), appSlug},
                                           {QStringLiteral("source_type"), sourceType},
                                           {QStringLiteral("consent_method"), consentMethod},
                                           {QStringLiteral("consent_text"), consentText},
                                           {QStringLiteral("consent_version"), consentVersion}};
    // The account key comes last, and only when an identifier was given.
    if (veldaneAccountID) {
        members.append({QStringLiteral("veldane_account_id"), *veldaneAccountID});
    }
    return orderedObject(members);
}

// ---- Constants ----

const QStringList& SignupConsentService::consentKinds()
{
    // Built once on first use; this order is the order submit posts in.
    static const QStringList kinds{QStringLiteral("terms"), QStringLiteral("privacy")};
    return kinds;
}

QString SignupConsentService::consentSurface()
{
    // The platform name sits between fixed prefix and suffix, so each platform records its own
    // surface.
    return QStringLiteral("quillshot_") + PlatformInfo::platformName() + QStringLiteral("_siwa_confirm");
}

QUrl SignupConsentService::consentRecordsAddress()
{
    // A path starting with a slash replaces any path on the base address, so only the host part of
    // the endpoint is kept.
    return ServiceEndpoints::identityService().resolved(QUrl(QStringLiteral("/api/account/consents")));
}

QUrl SignupConsentService::contactCaptureAddress()
{
    return ServiceEndpoints::marketing().resolved(QUrl(QStringLiteral("/api/v1/contacts/capture")));
}

std::optional<QString> SignupConsentService::currentRegion()
{
    const QLocale locale;
    // The C locale, or a locale with no territory, yields no region, which makes an untouched box
    // count as an explicit choice.
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory) {
        return std::nullopt;
    }
    // For example, a territory of the United States gives "US".
    return QLocale::territoryToCode(locale.territory());
}

SignupConsentService::Options SignupConsentService::defaultOptions()
{
    return Options{.region = currentRegion(), .timeout = requestTimeout};
}

QString SignupConsentService::consentMethod(bool marketingChecked, bool touched,
                                            const std::optional<QString>& region)
{
    // All three must hold: ticked, untouched, and the region exactly "US". A ticked, untouched box
    // with region "CA" or no region gives explicit_checkbox.
    if (marketingChecked && !touched && region == QStringLiteral("US")) {
        return QStringLiteral("default_checked");
    }
    return QStringLiteral("explicit_checkbox");
}

// ---- Submission ----

QCoro::Task<> SignupConsentService::submit(QPointer<VeldaneAccountBridge> bridge, bool marketingChecked,
                                           bool touched)
{
    // Uses the current locale's region and requestTimeout.
    return submit(std::move(bridge), marketingChecked, touched, defaultOptions());
}

QCoro::Task<> SignupConsentService::submit(QPointer<VeldaneAccountBridge> bridge, bool marketingChecked,
                                           bool touched, Options options)
{
    // A null bridge counts as no session.
    const std::optional<VeldaneAccountBridge::Session> session =
        bridge ? bridge->currentSession() : std::nullopt;
    // The token and the identifier go into a header: a stored value that would add headers of its
    // own counts as no session at all.
    if (!session || !session->vas.startsWith(QStringLiteral("vas_")) ||
        !AccountSessionService::isSafeHeaderValue(session->vas) ||
        !AccountSessionService::isSafeHeaderValue(session->accountID)) {
        DiagnosticLog::warn(kLogPrefix + QStringLiteral("missing VAS; skipping consent capture"));
        co_return;
    }

    // The process's network access, which the account library shares; one of our own without it.
    QPointer<QNetworkAccessManager> network = bridge->manager().config().urlSession();
    // Owned by this coroutine frame, it outlives every request because each one is awaited before
    // the frame ends.
    std::unique_ptr<QNetworkAccessManager> ownNetwork;
    if (!network) {
        ownNetwork = std::make_unique<QNetworkAccessManager>();
        network = ownNetwork.get();
    }

    // Each record is awaited before the next; a failed one is only logged, so privacy is still
    // posted after a failed terms record.
    for (const QString& kind : consentKinds()) {
        auto posting = postConsent(kind, session->vas, bridge, network, options.timeout);
        co_await std::move(posting);
    }
    // Consent records are posted whether or not marketing was ticked; only the capture depends on
    // it.
    if (!marketingChecked) {
        co_return;
    }
    const QString email = session->email.trimmed();
    // An address that is blank after trimming sends no capture.
    if (email.isEmpty()) {
        co_return;
    }
    // Only an identifier with the "va_" prefix is sent; any other leaves the key out of the body.
    const std::optional<QString> accountID = session->accountID.startsWith(QStringLiteral("va_"))
                                                 ? std::optional(session->accountID)
                                                 : std::nullopt;
    // marketingChecked is known to be true here, so the method turns only on touched and the
    // region.
    auto capturing = postMarketingCapture(email, accountID, consentMethod(true, touched, options.region),
                                          network, options.timeout);
    co_await std::move(capturing);
}

QCoro::Task<> SignupConsentService::postConsent(QString kind, QString vas,
                                                QPointer<VeldaneAccountBridge> bridge,
                                                QPointer<QNetworkAccessManager> network,
                                                std::chrono::milliseconds timeout)
{
    const QUrl address = consentRecordsAddress();
    QNetworkRequest request = jsonPost(address);
    request.setRawHeader("Authorization", QByteArrayLiteral("Bearer ") + vas.toUtf8());
    // Stays empty when the bridge is gone or proof-making throws; the record is then sent with the
    // bearer token alone.
    std::optional<QString> proof;
    try {
        if (bridge) {
            // The key comes from the keyring the first time: on the keyring thread, not here.
            auto preparing = bridge->manager().prepareDPoP();
            // After this suspension the bridge may be gone, hence the second check below.
            co_await std::move(preparing);
        }
        // Asked again: the bridge may have gone while the key was read.
        if (bridge) {
            proof = bridge->manager().generateDPoPProof(address, QStringLiteral("POST"), vas);
        }
    } catch (const std::exception&) {
        // The service decides whether a record without a proof is good enough.
    }
    if (proof) {
        request.setRawHeader("DPoP", proof->toUtf8());
    }
    // The label, such as "consent privacy", begins every log line this request writes.
    auto posting = post(network, request, ConsentPayload::forKind(kind).encoded(), timeout,
                        QStringLiteral("consent ") + kind);
    co_await std::move(posting);
}

QCoro::Task<> SignupConsentService::postMarketingCapture(QString email,
                                                         std::optional<QString> veldaneAccountID,
                                                         QString consentMethod,
                                                         QPointer<QNetworkAccessManager> network,
                                                         std::chrono::milliseconds timeout)
{
    // No authorization: the marketing list is another service that must not see the session.
    const QNetworkRequest request = jsonPost(contactCaptureAddress());
    // Uses the same manager and timeout as the consent records, but the request built above
    // carries no Authorization or DPoP header.
    auto posting =
        post(network, request, MarketingPayload::make(email, veldaneAccountID, consentMethod).encoded(),
             timeout, QStringLiteral("marketing capture"));
    co_await std::move(posting);
}
