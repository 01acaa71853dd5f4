#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

// The identity service's answer to an app-data-token request; every field is required.
class AppDataTokenResponse {
public:
    static AppDataTokenResponse fromJSON(const QJsonValue& value, const QString& key = QString());

    bool ok() const { return m_ok; }
    const QString& appDataToken() const { return m_appDataToken; }
    const QDateTime& expiresAt() const { return m_expiresAt; }

private:
    bool m_ok = false;
    QString m_appDataToken;
    QDateTime m_expiresAt;
};
