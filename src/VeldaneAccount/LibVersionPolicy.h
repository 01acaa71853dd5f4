/*
 * Holds five optional fields of a client-version policy. They are fixed at construction and read
 * through const accessors, with JSON conversion in both directions and member-wise equality.
 */
#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

#include <optional>

// The identity service's policy on client versions. Its JSON keys are camelCase; every field
// may be missing or null.
class LibVersionPolicy {
public:
    // Every argument defaults to empty, so a default-constructed policy has no field set.
    LibVersionPolicy(std::optional<QString> minVersion = std::nullopt,
                     std::optional<QString> currentVersion = std::nullopt,
                     std::optional<QString> replacement = std::nullopt,
                     std::optional<QString> reason = std::nullopt,
                     std::optional<QDateTime> expires = std::nullopt);

    const std::optional<QString>& minVersion() const { return m_minVersion; }
    const std::optional<QString>& currentVersion() const { return m_currentVersion; }
    const std::optional<QString>& replacement() const { return m_replacement; }
    const std::optional<QString>& reason() const { return m_reason; }
    const std::optional<QDateTime>& expires() const { return m_expires; }

    static LibVersionPolicy fromJSON(const QJsonValue& value, const QString& key = QString());
    QJsonValue toJSON() const;

    // The defaulted comparison checks all five fields, so policies differ when any one field
    // differs, including a set field against an unset one.
    bool operator==(const LibVersionPolicy& other) const = default;

private:
    std::optional<QString> m_minVersion;
    std::optional<QString> m_currentVersion;
    std::optional<QString> m_replacement;
    std::optional<QString> m_reason;
    std::optional<QDateTime> m_expires;
};
