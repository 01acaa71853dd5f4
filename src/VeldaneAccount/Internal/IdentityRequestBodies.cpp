/*
 * Builds the identity request bodies as JSON objects. Every body names the configured app slug.
 * putOptional adds the optional fields of the exchange and Apple bodies only when they are
 * present.
 */
#include "VeldaneAccount/Internal/IdentityRequestBodies.h"

namespace {

void putOptional(QJsonObject& body, const QString& key, const std::optional<QString>& value)
{
    if (value) {
        body.insert(key, *value);
    }
}

std::optional<QString> installIDOf(const VeldaneConfig& config, const std::optional<QString>& given)
{
    // A given install ID wins even when the configuration also has one; with neither, the key is
    // left out.
    return given ? given : config.installID();
}

} // namespace

namespace IdentityRequestBodies {

QJsonObject exchangeBody(const VeldaneConfig& config, const QString& code,
                         const std::optional<QString>& codeVerifier,
                         const std::optional<QString>& redirectUri, const std::optional<QString>& installID)
{
    // Insertion order does not shape the output: QJsonObject keeps its keys sorted.
    QJsonObject body{{QStringLiteral("app_slug"), config.appSlug()}, {QStringLiteral("code"), code}};
    putOptional(body, QStringLiteral("code_verifier"), codeVerifier);
    putOptional(body, QStringLiteral("redirect_uri"), redirectUri);
    // client_version goes into the exchange and refresh bodies only; the Apple authcode and
    // app-data token bodies have none.
    body.insert(QStringLiteral("client_version"), config.clientVersion());
    putOptional(body, QStringLiteral("install_id"), installIDOf(config, installID));
    return body;
}

QJsonObject refreshBody(const VeldaneConfig& config, const QString& refreshToken)
{
    // Unlike exchange, the refresh body never carries an install ID.
    return {{QStringLiteral("app_slug"), config.appSlug()},
            {QStringLiteral("refresh_token"), refreshToken},
            {QStringLiteral("client_version"), config.clientVersion()}};
}

QJsonObject appleAuthcodeBody(const VeldaneConfig& config, const QString& authorizationCode,
                              const std::optional<QString>& identityToken,
                              const std::optional<QString>& installID)
{
    QJsonObject body{{QStringLiteral("app_slug"), config.appSlug()},
                     {QStringLiteral("authorization_code"), authorizationCode}};
    putOptional(body, QStringLiteral("identity_token"), identityToken);
    putOptional(body, QStringLiteral("install_id"), installIDOf(config, installID));
    return body;
}

QJsonObject appDataTokenBody(const VeldaneConfig& config)
{
    return {{QStringLiteral("app_slug"), config.appSlug()}};
}

} // namespace IdentityRequestBodies
