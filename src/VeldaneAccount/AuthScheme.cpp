/*
 * Maps each scheme to its raw text and back. Parsing tries every scheme that allAuthSchemes lists,
 * so a new enum value needs a case in the switch and an entry in that list.
 */
#include "VeldaneAccount/AuthScheme.h"

QString rawValue(AuthScheme scheme) {
    switch (scheme) {
    case AuthScheme::aswas:
        return QStringLiteral("aswas");
    case AuthScheme::loopback:
        return QStringLiteral("loopback");
    case AuthScheme::systemBrowser:
        return QStringLiteral("systemBrowser");
    }
    // Reached only for a value outside the enum; the empty text it gives parses back to no scheme.
    return {};
}

std::optional<AuthScheme> authSchemeFromRawValue(const QString& raw) {
    for (const auto scheme : allAuthSchemes()) {
        if (rawValue(scheme) == raw) {
            return scheme;
        }
    }
    return std::nullopt;
}

QList<AuthScheme> allAuthSchemes() {
    return {AuthScheme::aswas, AuthScheme::loopback, AuthScheme::systemBrowser};
}
