/*
 * Checks whether an account identifier's text matches the prefixed UUID pattern, and builds an
 * identifier from JSON, accepting any string and rejecting every other JSON type.
 */
#include "VeldaneAccount/VeldaneAccountID.h"

#include "VeldaneAccount/VeldaneJSON.h"

#include <QRegularExpression>

bool VeldaneAccountID::isWellFormed() const {
    // Static, so the pattern is compiled once; \z anchors at the very end, so a trailing newline
    // fails.
    static const QRegularExpression pattern(
        QStringLiteral("^va_[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\z"));
    return pattern.match(m_raw).hasMatch();
}

VeldaneAccountID VeldaneAccountID::fromJSON(const QJsonValue& value, const QString& key) {
    if (!value.isString()) {
        throw VeldaneJSON::Error(VeldaneJSON::Error::Kind::typeMismatch, key,
                                 QStringLiteral("Expected a string for the account identifier."));
    }
    return VeldaneAccountID(value.toString());
}
