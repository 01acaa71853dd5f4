/*
 * Converts a stored session to and from its camelCase JSON object. fromJSON reads each field in
 * turn through the VeldaneJSON helpers, which throw at the first missing or mistyped key. toJSON
 * writes the same keys.
 */
#include "VeldaneAccount/StoredSession.h"

#include "VeldaneAccount/VeldaneJSON.h"

namespace {
const QString kVas = QStringLiteral("vas");
const QString kRefreshToken = QStringLiteral("refreshToken");
const QString kExpiresAt = QStringLiteral("expiresAt");
const QString kAccount = QStringLiteral("account");
const QString kAppSlug = QStringLiteral("appSlug");
const QString kIssuedAt = QStringLiteral("issuedAt");
} // namespace

StoredSession::StoredSession(QString vas, std::optional<QString> refreshToken, QDateTime expiresAt,
                             VeldaneAccount account, QString appSlug, QDateTime issuedAt)
    : m_vas(std::move(vas))
    , m_refreshToken(std::move(refreshToken))
    , m_expiresAt(std::move(expiresAt))
    , m_account(std::move(account))
    , m_appSlug(std::move(appSlug))
    , m_issuedAt(std::move(issuedAt)) {}

// The optional refresh token is the only key that may be absent. Every other read is required, so
// any other gap fails the whole session.
StoredSession StoredSession::fromJSON(const QJsonValue& value, const QString& key) {
    namespace J = VeldaneJSON;
    const QJsonObject object = J::object(value, key);
    QString vas = J::requiredString(object, kVas);
    auto refreshToken = J::optionalString(object, kRefreshToken);
    QDateTime expiresAt = J::requiredDate(object, kExpiresAt);
    // The nested account is parsed by VeldaneAccount::fromJSON with its own snake_case keys. The
    // account key is passed along to it.
    VeldaneAccount account = VeldaneAccount::fromJSON(J::requiredValue(object, kAccount), kAccount);
    QString appSlug = J::requiredString(object, kAppSlug);
    QDateTime issuedAt = J::requiredDate(object, kIssuedAt);
    return StoredSession(std::move(vas), std::move(refreshToken), std::move(expiresAt), std::move(account),
                         std::move(appSlug), std::move(issuedAt));
}

QJsonValue StoredSession::toJSON() const {
    namespace J = VeldaneJSON;
    QJsonObject object{
        {kVas, m_vas},         {kExpiresAt, J::encodeDate(m_expiresAt)}, {kAccount, m_account.toJSON()},
        {kAppSlug, m_appSlug}, {kIssuedAt, J::encodeDate(m_issuedAt)},
    };
    // An absent refresh token leaves the key out rather than writing null, and fromJSON reads that
    // absent key back as none through optionalString.
    if (m_refreshToken) {
        object.insert(kRefreshToken, *m_refreshToken);
    }
    return object;
}
