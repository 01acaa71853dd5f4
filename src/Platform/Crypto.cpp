/*
 * Thin wrappers over OpenSSL that return random bytes and SHA-256 digests as QByteArray, stopping
 * the process through qFatal whenever OpenSSL reports failure.
 */
#include "Platform/Crypto.h"

#include <QtGlobal>

#include <openssl/evp.h>
#include <openssl/rand.h>

QByteArray Crypto::randomBytes(int count) {
    Q_ASSERT(count >= 0);
    QByteArray bytes(qMax(count, 0), '\0');
    // A count of zero or less skips OpenSSL and returns an empty array.
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count) != 1) {
        qFatal("The system's secure random source failed");
    }
    return bytes;
}

QByteArray Crypto::sha256(const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), digest, &length, EVP_sha256(),
                   nullptr) != 1) {
        qFatal("SHA-256 is unavailable");
    }
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
}
