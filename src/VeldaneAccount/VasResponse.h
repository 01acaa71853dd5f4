/*
 * A read-only value that can only be built by fromJSON, because its default constructor is
 * private. Getters hand out const references, and defaulted equality compares every field.
 */
#pragma once

#include "VeldaneAccount/LibVersionPolicy.h"
#include "VeldaneAccount/VeldaneAccountID.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// The identity service's answer to a session exchange or refresh (snake_case keys).
class VasResponse {
public:
    // Reads the keys in a fixed order and stops at the first failure (VeldaneJSON::Error).
    static VasResponse fromJSON(const QJsonValue& value, const QString& key = QString());
    // Writes the same snake_case keys that fromJSON reads, leaving out any optional key that is
    // unset.
    QJsonValue toJSON() const;

    bool ok() const { return m_ok; }
    const QString& vas() const { return m_vas; }
    const std::optional<QString>& sessionToken() const { return m_sessionToken; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    const std::optional<qint64>& expiresIn() const { return m_expiresIn; }
    const QDateTime& expiresAt() const { return m_expiresAt; }
    const VeldaneAccountID& veldaneAccountId() const { return m_veldaneAccountId; }
    const QString& email() const { return m_email; }
    const QString& appSlug() const { return m_appSlug; }
    const std::optional<QString>& platform() const { return m_platform; }
    const std::optional<QString>& appDataToken() const { return m_appDataToken; }
    const std::optional<QDateTime>& appDataTokenExpiresAt() const { return m_appDataTokenExpiresAt; }
    const std::optional<LibVersionPolicy>& libVersionPolicy() const { return m_libVersionPolicy; }

    // Field-by-field comparison, so two responses differing only in an optional key being absent
    // or present are unequal.
    bool operator==(const VasResponse& other) const = default;

private:
    // Private, so a response only exists once fromJSON has filled it. The account id starts from
    // an empty string and is replaced during parsing.
    VasResponse()
        : m_veldaneAccountId(QString()) {}

    // Stays false only until fromJSON reads the required ok key.
    bool m_ok = false;
    QString m_vas;
    std::optional<QString> m_sessionToken;
    std::optional<QString> m_refreshToken;
    std::optional<qint64> m_expiresIn;
    QDateTime m_expiresAt;
    VeldaneAccountID m_veldaneAccountId;
    QString m_email;
    QString m_appSlug;
    std::optional<QString> m_platform;
    std::optional<QString> m_appDataToken;
    std::optional<QDateTime> m_appDataTokenExpiresAt;
    std::optional<LibVersionPolicy> m_libVersionPolicy;
};
