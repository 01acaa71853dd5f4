#pragma once

#include <QString>

#include <optional>

// Identifier items of this app in the process's secret store (an owner-only file, never the
// keyring), under the service "quillshot" and the caller's key as account.
namespace KeychainHelper {
inline const QString service = QStringLiteral("quillshot");

// The stored text; none when the item is missing, the store cannot be read, or the bytes are
// not valid UTF-8. A stored empty string is a value.
std::optional<QString> load(const QString& key);
// Creates or replaces the item; true when it was really stored.
bool save(const QString& value, const QString& key);
} // namespace KeychainHelper
