/*
 * Encodes the requested count of random bytes as unpadded base64url text.
 */
#include "VeldaneAccount/Internal/SecureRandom.h"

#include "Platform/Crypto.h"
#include "VeldaneAccount/Internal/Base64URL.h"

QString SecureRandom::urlSafeString(int byteCount) {
    return Base64URL::encode(Crypto::randomBytes(byteCount));
}
