#pragma once

#include <QByteArray>

#include <memory>
#include <optional>

struct evp_pkey_st;

// An ECDSA key on NIST P-256 for ES256 signatures. Copies share one immutable key, and signing
// may run on several threads at once.
class P256SigningKey {
public:
    // A new random key; absent only when the crypto library refuses.
    static std::optional<P256SigningKey> generate();
    // The key from its PKCS#8 DER form; absent when the bytes are not a P-256 private key.
    static std::optional<P256SigningKey> fromPkcs8(const QByteArray& der);

    // The private key as PKCS#8 DER, for keeping it in the secret store.
    QByteArray pkcs8() const;
    // The public key as an uncompressed X9.63 point (0x04, X, Y); empty when it cannot be read.
    QByteArray publicPoint() const;
    // An ECDSA signature over SHA-256 of the data, DER encoded; absent when signing fails.
    std::optional<QByteArray> signDer(const QByteArray& data) const;

private:
    explicit P256SigningKey(std::shared_ptr<evp_pkey_st> key)
        : m_key(std::move(key)) {}

    std::shared_ptr<evp_pkey_st> m_key;
};
