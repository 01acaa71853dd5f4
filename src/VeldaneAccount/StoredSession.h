/*
 * Holds a session that cannot be changed once built. The constructor or fromJSON sets it, const
 * getters read it, defaulted equality compares it and toJSON writes it back.
 */
#pragma once

#include "VeldaneAccount/VeldaneAccount.h"

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// The session kept under "veldane_session". Its own keys are camelCase; the nested account keeps
// its snake_case keys.
class StoredSession {
public:
    StoredSession(QString vas, std::optional<QString> refreshToken, QDateTime expiresAt,
                  VeldaneAccount account, QString appSlug, QDateTime issuedAt);

    const QString& vas() const { return m_vas; }
    const std::optional<QString>& refreshToken() const { return m_refreshToken; }
    const QDateTime& expiresAt() const { return m_expiresAt; }
    const VeldaneAccount& account() const { return m_account; }
    const QString& appSlug() const { return m_appSlug; }
    // SessionRevocation::covers compares this moment against the sign-out mark. A session issued
    // at or before the mark counts as signed out.
    const QDateTime& issuedAt() const { return m_issuedAt; }

    // At or after expiresAt, with no margin.
    bool isExpired() const { return isExpired(QDateTime::currentDateTimeUtc()); }
    // Expiry is inclusive: with expiresAt at 12:00:00, a now of exactly 12:00:00 already counts as
    // expired.
    bool isExpired(const QDateTime& now) const { return now >= m_expiresAt; }

    static StoredSession fromJSON(const QJsonValue& value, const QString& key = QString());
    QJsonValue toJSON() const;

    // Equality compares all six fields, including whether a refresh token is present.
    bool operator==(const StoredSession& other) const = default;

private:
    QString m_vas;
    std::optional<QString> m_refreshToken;
    QDateTime m_expiresAt;
    VeldaneAccount m_account;
    QString m_appSlug;
    QDateTime m_issuedAt;
};
