/*
 * Maps each sign-in provider to the text it has in JSON and back. The texts differ in form:
 * "password" and "passkey" are bare words, "email-link" is hyphenated, and the two federated
 * providers use their domain names.
 */
#include "VeldaneAccount/VeldaneProvider.h"

QString rawValue(VeldaneProvider provider) {
    switch (provider) {
    case VeldaneProvider::password:
        return QStringLiteral("password");
    case VeldaneProvider::emailLink:
        return QStringLiteral("email-link");
    case VeldaneProvider::google:
        return QStringLiteral("google.com");
    case VeldaneProvider::apple:
        return QStringLiteral("apple.com");
    case VeldaneProvider::passkey:
        return QStringLiteral("passkey");
    }
    return {};
}

// The match is exact and case-sensitive: "google.com" gives google, but "google" or "Google.com"
// gives nullopt, as does any text not produced by rawValue.
std::optional<VeldaneProvider> veldaneProviderFromRawValue(const QString& raw) {
    for (const auto provider : allVeldaneProviders()) {
        if (rawValue(provider) == raw) {
            return provider;
        }
    }
    return std::nullopt;
}

QList<VeldaneProvider> allVeldaneProviders() {
    return {VeldaneProvider::password, VeldaneProvider::emailLink, VeldaneProvider::google,
            VeldaneProvider::apple, VeldaneProvider::passkey};
}
