/*
 * Reads and writes the identity service's session answer. fromJSON starts from a default-built
 * response and fills it key by key. The required keys go through required helpers that throw
 * VeldaneJSON errors, while optional keys stay empty when absent. The account id and the library
 * version policy are parsed by their own fromJSON. toJSON always writes the six required keys, and
 * writes each optional key only when it holds a value.
 */
#include "VeldaneAccount/VasResponse.h"

#include "VeldaneAccount/VeldaneJSON.h"

namespace {
const QString kOk = QStringLiteral("ok");
const QString kVas = QStringLiteral("vas");
const QString kSessionToken = QStringLiteral("session_token");
const QString kRefreshToken = QStringLiteral("refresh_token");
const QString kExpiresIn = QStringLiteral("expires_in");
const QString kExpiresAt = QStringLiteral("expires_at");
const QString kAccountId = QStringLiteral("veldane_account_id");
const QString kEmail = QStringLiteral("email");
const QString kAppSlug = QStringLiteral("app_slug");
const QString kPlatform = QStringLiteral("platform");
const QString kAppDataToken = QStringLiteral("app_data_token");
const QString kAppDataTokenExpiresAt = QStringLiteral("app_data_token_expires_at");
const QString kLibVersion = QStringLiteral("veldane_lib_version");
} // namespace

VasResponse VasResponse::fromJSON(const QJsonValue& value, const QString& key) {
    namespace J = VeldaneJSON;
    const QJsonObject object = J::object(value, key);
    VasResponse response;
    // ok is taken as given: a false value still yields a response, not an error.
    response.m_ok = J::requiredBool(object, kOk);
    response.m_vas = J::requiredString(object, kVas);
    response.m_sessionToken = J::optionalString(object, kSessionToken);
    response.m_refreshToken = J::optionalString(object, kRefreshToken);
    response.m_expiresIn = J::optionalInteger(object, kExpiresIn);
    // expires_at is required, while expires_in is optional, so a response can carry both or only
    // the date.
    response.m_expiresAt = J::requiredDate(object, kExpiresAt);
    // The account id is parsed by its own fromJSON, which gets the key name.
    response.m_veldaneAccountId =
        VeldaneAccountID::fromJSON(J::requiredValue(object, kAccountId), kAccountId);
    response.m_email = J::requiredString(object, kEmail);
    response.m_appSlug = J::requiredString(object, kAppSlug);
    response.m_platform = J::optionalString(object, kPlatform);
    response.m_appDataToken = J::optionalString(object, kAppDataToken);
    response.m_appDataTokenExpiresAt = J::optionalDate(object, kAppDataTokenExpiresAt);
    // The version policy is parsed only when its key is present, and it stays empty otherwise.
    if (const auto policy = J::optionalValue(object, kLibVersion)) {
        response.m_libVersionPolicy = LibVersionPolicy::fromJSON(*policy, kLibVersion);
    }
    return response;
}

QJsonValue VasResponse::toJSON() const {
    namespace J = VeldaneJSON;
    QJsonObject object{
        {kOk, m_ok},
        {kVas, m_vas},
        {kExpiresAt, J::encodeDate(m_expiresAt)},
        {kAccountId, m_veldaneAccountId.toJSON()},
        {kEmail, m_email},
        {kAppSlug, m_appSlug},
    };
    // put inserts a key only when the optional field holds a value, converting that value with the
    // given function. An empty field leaves the key out instead of writing null.
    auto put = [&](const QString& name, const auto& field, auto convert) {
        if (field) {
            object.insert(name, convert(*field));
        }
    };
    // One shared converter covers all the optional strings.
    const auto text = [](const QString& value) { return QJsonValue(value); };
    put(kSessionToken, m_sessionToken, text);
    put(kRefreshToken, m_refreshToken, text);
    put(kExpiresIn, m_expiresIn, [](qint64 value) { return QJsonValue(value); });
    put(kPlatform, m_platform, text);
    put(kAppDataToken, m_appDataToken, text);
    put(kAppDataTokenExpiresAt, m_appDataTokenExpiresAt,
        [](const QDateTime& time) { return J::encodeDate(time); });
    // The nested policy writes itself through its own toJSON.
    put(kLibVersion, m_libVersionPolicy, [](const LibVersionPolicy& policy) { return policy.toJSON(); });
    return object;
}
