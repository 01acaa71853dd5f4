#pragma once

#include <QJsonValue>
#include <QString>

// An answer that carries nothing but its "ok" flag (the revoke answer). The flag must be there
// and be a Boolean; its value is not looked at.
class EmptyResponse {
public:
    static EmptyResponse fromJSON(const QJsonValue& value, const QString& key = QString());

    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};
