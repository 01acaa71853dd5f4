/*
 * Reads the Sign in with Apple exchange answer from JSON. Only "ok" is read as required.
 */
#include "VeldaneAccount/Internal/AppleAuthcodeResponse.h"

#include "VeldaneAccount/VeldaneJSON.h"

AppleAuthcodeResponse AppleAuthcodeResponse::fromJSON(const QJsonValue& value, const QString& key)
{
    namespace J = VeldaneJSON;
    const QJsonObject object = J::object(value, key);
    AppleAuthcodeResponse response;
    response.m_ok = J::requiredBool(object, QStringLiteral("ok"));
    // The session fields use the optional readers, so an answer without a session still decodes,
    // with each of these fields left empty.
    response.m_veldaneAccountId = J::optionalString(object, QStringLiteral("veldane_account_id"));
    response.m_email = J::optionalString(object, QStringLiteral("email"));
    response.m_vas = J::optionalString(object, QStringLiteral("vas"));
    response.m_refreshToken = J::optionalString(object, QStringLiteral("refresh_token"));
    response.m_expiresAt = J::optionalDate(object, QStringLiteral("expires_at"));
    response.m_isNewUser = J::optionalBool(object, QStringLiteral("is_new_user"));
    return response;
}
