/*
 * Wraps an OpenSSL EVP_PKEY in a shared pointer that frees it when the last copy goes. generate
 * and fromPkcs8 build the key, and fromPkcs8 admits only keys on the P-256 curve. pkcs8,
 * publicPoint and signDer each read the shared key without changing it.
 */
#include "Platform/P256SigningKey.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

namespace {

std::shared_ptr<EVP_PKEY> wrap(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

bool isP256(EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        return false;
    }
    char group[64] = {};
    size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group, sizeof(group), &length) != 1) {
        return false;
    }
    // The curve may be reported by OpenSSL's name or by the NIST one, so both are accepted.
    return std::strcmp(group, "prime256v1") == 0 || std::strcmp(group, "P-256") == 0;
}

} // namespace

std::optional<P256SigningKey> P256SigningKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!key) {
        return std::nullopt;
    }
    return P256SigningKey(wrap(key));
}

std::optional<P256SigningKey> P256SigningKey::fromPkcs8(const QByteArray& der) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, der.size());
    if (!info) {
        return std::nullopt;
    }
    EVP_PKEY* key = EVP_PKCS82PKEY(info);
    PKCS8_PRIV_KEY_INFO_free(info);
    // Wrapped before the check so that a key on another curve is still freed; a null key from a
    // failed conversion fails isP256.
    auto owned = wrap(key);
    if (!isP256(key)) {
        return std::nullopt;
    }
    return P256SigningKey(std::move(owned));
}

QByteArray P256SigningKey::pkcs8() const {
    PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(m_key.get());
    if (!info) {
        return {};
    }
    unsigned char* buffer = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &buffer);
    PKCS8_PRIV_KEY_INFO_free(info);
    if (length <= 0) {
        return {};
    }
    QByteArray der(reinterpret_cast<const char*>(buffer), length);
    // The buffer i2d allocated holds the private key, so it is wiped before it is freed; only the
    // returned copy keeps it.
    OPENSSL_clear_free(buffer, static_cast<size_t>(length));
    return der;
}

QByteArray P256SigningKey::publicPoint() const {
    // An uncompressed P-256 point is 1 + 32 + 32 = 65 bytes, well inside the buffer.
    unsigned char point[133] = {};
    size_t length = 0;
    if (EVP_PKEY_get_octet_string_param(m_key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof(point),
                                        &length) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(point), static_cast<qsizetype>(length));
}

std::optional<QByteArray> P256SigningKey::signDer(const QByteArray& data) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1) {
        return std::nullopt;
    }
    const auto* input = reinterpret_cast<const unsigned char*>(data.constData());
    size_t length = 0;
    // The first call, with no buffer, yields the largest size a signature may take; the second
    // call writes the signature.
    if (EVP_DigestSign(context.get(), nullptr, &length, input, static_cast<size_t>(data.size())) != 1) {
        return std::nullopt;
    }
    QByteArray signature(static_cast<qsizetype>(length), '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, input,
                       static_cast<size_t>(data.size())) != 1) {
        return std::nullopt;
    }
    // A DER signature's length varies with the leading bytes of its integers, so the array is cut
    // to what was written.
    signature.truncate(static_cast<qsizetype>(length));
    return signature;
}
