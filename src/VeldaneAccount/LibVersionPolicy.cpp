/*
 * Reads and writes the version policy as a JSON object whose five camelCase keys map one to one
 * onto optional fields. fromJSON reads every field through VeldaneJSON's optional readers. toJSON
 * writes back only the fields that are set.
 */
#include "VeldaneAccount/LibVersionPolicy.h"

#include "VeldaneAccount/VeldaneJSON.h"

namespace {
const QString kMinVersion = QStringLiteral("minVersion");
const QString kCurrentVersion = QStringLiteral("currentVersion");
const QString kReplacement = QStringLiteral("replacement");
const QString kReason = QStringLiteral("reason");
const QString kExpires = QStringLiteral("expires");
} // namespace

LibVersionPolicy::LibVersionPolicy(std::optional<QString> minVersion, std::optional<QString> currentVersion,
                                   std::optional<QString> replacement, std::optional<QString> reason,
                                   std::optional<QDateTime> expires)
    : m_minVersion(std::move(minVersion))
    , m_currentVersion(std::move(currentVersion))
    , m_replacement(std::move(replacement))
    , m_reason(std::move(reason))
    , m_expires(std::move(expires)) {}

LibVersionPolicy LibVersionPolicy::fromJSON(const QJsonValue& value, const QString& key) {
    const QJsonObject object = VeldaneJSON::object(value, key);
    auto minVersion = VeldaneJSON::optionalString(object, kMinVersion);
    auto currentVersion = VeldaneJSON::optionalString(object, kCurrentVersion);
    auto replacement = VeldaneJSON::optionalString(object, kReplacement);
    auto reason = VeldaneJSON::optionalString(object, kReason);
    // The expiry goes in through optionalDate and comes out through encodeDate, so both directions
    // use VeldaneJSON's date handling.
    auto expires = VeldaneJSON::optionalDate(object, kExpires);
    return LibVersionPolicy(std::move(minVersion), std::move(currentVersion), std::move(replacement),
                            std::move(reason), std::move(expires));
}

QJsonValue LibVersionPolicy::toJSON() const {
    QJsonObject object;
    // An unset field writes no key, never a null. A policy with only minVersion set yields an
    // object holding that one key.
    if (m_minVersion) {
        object.insert(kMinVersion, *m_minVersion);
    }
    if (m_currentVersion) {
        object.insert(kCurrentVersion, *m_currentVersion);
    }
    if (m_replacement) {
        object.insert(kReplacement, *m_replacement);
    }
    if (m_reason) {
        object.insert(kReason, *m_reason);
    }
    if (m_expires) {
        object.insert(kExpires, VeldaneJSON::encodeDate(*m_expires));
    }
    return object;
}
