#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// The identity service's answer to a Sign in with Apple code exchange. Only "ok" is required:
// the session fields come only when the service made a session.
class AppleAuthcodeResponse {
public:
    static AppleAuthcodeResponse fromJSON(const QJsonValue& value, const QString& key = QString());

    bool ok() const { return m_ok; }
    const std::optional<QString>& veldaneAccountId() const { return m_veldaneAccountId; }
    const std::optional<QString>& email() const { return m_email; }
    const std::optional<QString>& vas() const { return m_vas; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    const std::optional<QDateTime>& expiresAt() const { return m_expiresAt; }
    const std::optional<bool>& isNewUser() const { return m_isNewUser; }

    bool operator==(const AppleAuthcodeResponse& other) const = default;

private:
    bool m_ok = false;
    std::optional<QString> m_veldaneAccountId;
    std::optional<QString> m_email;
    std::optional<QString> m_vas;
    std::optional<QString> m_refreshToken;
    std::optional<QDateTime> m_expiresAt;
    std::optional<bool> m_isNewUser;
};
