#pragma once

#include <QHashFunctions>
#include <QJsonValue>
#include <QString>

// An account's identifier as the identity service issues it ("va_" + a lowercase UUIDv7). In
// JSON it is a bare string.
class VeldaneAccountID {
public:
    explicit VeldaneAccountID(QString raw)
        : m_raw(std::move(raw)) {}

    const QString& raw() const { return m_raw; }
    const QString& description() const { return m_raw; }
    // Offered to callers; nothing in the library rejects an identifier that is not well formed.
    bool isWellFormed() const;

    // Any JSON string is accepted as it is.
    static VeldaneAccountID fromJSON(const QJsonValue& value, const QString& key = QString());
    QJsonValue toJSON() const { return m_raw; }

    bool operator==(const VeldaneAccountID& other) const = default;

private:
    QString m_raw;
};

inline size_t qHash(const VeldaneAccountID& id, size_t seed = 0) {
    return qHash(id.raw(), seed);
}
