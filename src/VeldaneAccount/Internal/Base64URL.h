#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// base64url (RFC 4648 section 5). Every base64url text of the library is written without "="
// padding; reading takes it with or without.
namespace Base64URL {
QString encode(const QByteArray& bytes);
// Absent for any character outside the alphabet (white space included) or an impossible length.
std::optional<QByteArray> decode(const QString& text);
} // namespace Base64URL
