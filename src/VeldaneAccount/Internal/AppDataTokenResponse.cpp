/*
 * Reads the app-data-token answer from a JSON value, or from a member of it chosen by key.
 */
#include "VeldaneAccount/Internal/AppDataTokenResponse.h"

#include "VeldaneAccount/VeldaneJSON.h"

AppDataTokenResponse AppDataTokenResponse::fromJSON(const QJsonValue& value, const QString& key)
{
    namespace J = VeldaneJSON;
    // The required readers are used for every field, so a field that is absent or has the wrong
    // type fails the whole decode.
    const QJsonObject object = J::object(value, key);
    AppDataTokenResponse response;
    response.m_ok = J::requiredBool(object, QStringLiteral("ok"));
    response.m_appDataToken = J::requiredString(object, QStringLiteral("app_data_token"));
    response.m_expiresAt = J::requiredDate(object, QStringLiteral("expires_at"));
    return response;
}
