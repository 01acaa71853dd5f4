/*
 * Maps each service to an address read from one environment variable. It falls back to a built-in
 * default when the variable is unset, blank or refused by the shared address check. The legal
 * pages are derived from the product website's address, so overriding that address also moves
 * them.
 */
#include "Utilities/ServiceEndpoints.h"

#include "Services/DiagnosticLog.h"
#include "VeldaneAccount/SecureAddress.h"

namespace {

QUrl resolve(const char* variable, const QString& fallback)
{
    // Trimmed so that a variable holding only whitespace counts as unset.
    const QString override = qEnvironmentVariable(variable).trimmed();
    if (override.isEmpty()) {
        return QUrl(fallback);
    }
    // Strict parsing leaves a malformed value invalid instead of repairing it as tolerant mode
    // would.
    const QUrl url(override, QUrl::StrictMode);
    if (ServiceEndpoints::isAcceptableOverride(url)) {
        return url;
    }
    DiagnosticLog::warn(QStringLiteral("[ServiceEndpoints] Ignoring %1: only https addresses or loopback "
                                       "addresses are accepted")
                            .arg(QLatin1String(variable)));
    return QUrl(fallback);
}

} // namespace

bool ServiceEndpoints::isLoopback(const QUrl& url)
{
    return SecureAddress::isLoopback(url);
}

QUrl ServiceEndpoints::appendingPath(const QUrl& base, const QString& path)
{
    // Exactly one slash ends up between the base path and the added path, because a slash is added
    // to the base only when it lacks one and is dropped from the front of the path. For example,
    // "/base" and "/api" give "/base/api".
    QUrl url = base.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    QString joined = url.path();
    if (!joined.endsWith(QLatin1Char('/'))) {
        joined += QLatin1Char('/');
    }
    url.setPath(joined + (path.startsWith(QLatin1Char('/')) ? path.mid(1) : path));
    return url;
}

bool ServiceEndpoints::isAcceptableOverride(const QUrl& url)
{
    return SecureAddress::isAcceptable(url);
}

QUrl ServiceEndpoints::identityService()
{
    return resolve("QUILLSHOT_IDENTITY_URL", QStringLiteral("https://id.veldane.com/"));
}

QUrl ServiceEndpoints::productApi()
{
    return resolve("QUILLSHOT_API_URL", QStringLiteral("https://api.quillshot.app/"));
}

QUrl ServiceEndpoints::marketing()
{
    return resolve("QUILLSHOT_MARKETING_URL", QStringLiteral("https://marketing.veldane.com/"));
}

QUrl ServiceEndpoints::openIdIssuer()
{
    return resolve("QUILLSHOT_OIDC_ISSUER", QStringLiteral("https://id.veldane.com/"));
}

QUrl ServiceEndpoints::updateFeed()
{
    // With an empty fallback, an unset variable yields an empty, invalid address.
    return resolve("QUILLSHOT_UPDATE_FEED", QString());
}

QUrl ServiceEndpoints::analyticsHost()
{
    return resolve("QUILLSHOT_ANALYTICS_HOST", QStringLiteral("https://analytics.veldane.com/"));
}

QUrl ServiceEndpoints::productWebsite()
{
    return resolve("QUILLSHOT_WEB_URL", QStringLiteral("https://quillshot.app/"));
}

QUrl ServiceEndpoints::makerWebsite()
{
    return resolve("QUILLSHOT_MAKER_URL", QStringLiteral("https://veldane.com/"));
}

QUrl ServiceEndpoints::companyWebsite()
{
    return resolve("QUILLSHOT_COMPANY_URL", QStringLiteral("https://veldane.com/"));
}

QString ServiceEndpoints::supportMailbox()
{
    return QStringLiteral("support@quillshot.app");
}

QUrl ServiceEndpoints::termsOfService()
{
    return productWebsite().resolved(QUrl(QStringLiteral("/terms")));
}

QUrl ServiceEndpoints::privacyPolicy()
{
    return productWebsite().resolved(QUrl(QStringLiteral("/privacy")));
}
