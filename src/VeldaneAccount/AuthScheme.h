#pragma once

#include <QList>
#include <QString>

#include <optional>

// How the authorization page is shown. Only systemBrowser takes the browser-and-URL-scheme
// path; the others take the window path.
enum class AuthScheme { aswas, loopback, systemBrowser };

// The raw text is also the JSON form; it is case-sensitive.
QString rawValue(AuthScheme scheme);
std::optional<AuthScheme> authSchemeFromRawValue(const QString& raw);
QList<AuthScheme> allAuthSchemes();
