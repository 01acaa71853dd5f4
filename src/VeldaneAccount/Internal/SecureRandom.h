#pragma once

#include <QString>

// Random text safe in addresses and JSON.
namespace SecureRandom {
// `byteCount` random bytes as base64url without padding: ceil(4 × byteCount / 3) characters.
QString urlSafeString(int byteCount);
} // namespace SecureRandom
