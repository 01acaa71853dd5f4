#pragma once

#include "Platform/P256SigningKey.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class SecretStore;

// The account library's proof-of-possession key and its DPoP proofs (RFC 9449): one compact
// ES256 JWS per authenticated request, binding the method, the address and the access token.
//
// The key is a P-256 private key kept as a secret in the keyring, found again at every start so
// the key and its thumbprint survive restarts. When the keyring can neither give one back nor
// keep a new one, a key held in memory serves this process.
class DPoPSigner {
public:
    enum class Backend {
        storedKey, // in the secret store: loaded, or made and stored by this process
        ephemeral, // in memory only; a new one in every process
    };

    // Where the key lives in the secret store: the service is the key's tag.
    static QString keyService() { return QStringLiteral("dev.veldane.account.dpop.privatekey"); }
    static QString keyAccount() { return QStringLiteral("p256"); }

    // Finds or makes the key. `store` is not owned; without one the process's standard store is
    // used. Throws VeldaneError only when the thumbprint cannot be formed.
    explicit DPoPSigner(SecretStore* store = nullptr);

    Backend backend() const { return m_backend; }
    // "kty", "crv", "x", "y".
    const QMap<QString, QString>& publicJWK() const { return m_publicJWK; }
    // RFC 7638 thumbprint of publicJWK: 43 base64url characters.
    const QString& jktThumbprint() const { return m_jktThumbprint; }

    // A new proof per call. With an access token (an empty one too) the proof carries its hash as
    // "ath". Throws VeldaneError (dpopUnavailable) when signing fails; the signer stays usable.
    QString generateProof(const QUrl& htu, const QString& htm,
                          const std::optional<QString>& accessToken) const;

    // The address as a proof binds it: without query and fragment.
    static QString htuValue(const QUrl& url);
    // RFC 7638: SHA-256 over {"member":"value",…} of the given members present in the JWK, in
    // that order, as base64url. The members are those the key type requires, sorted.
    static QString jwkThumbprint(const QMap<QString, QString>& jwk,
                                 const QStringList& members = {QStringLiteral("crv"), QStringLiteral("kty"),
                                                               QStringLiteral("x"), QStringLiteral("y")});
    // An ASN.1 DER ECDSA signature (SEQUENCE of two INTEGERs) as the fixed-width r ‖ s of JOSE.
    // Every length is checked against the data; anything malformed throws dpopUnavailable.
    static QByteArray derToJoseECDSA(const QByteArray& der, int componentLength = 32);

private:
    struct CreationResult {
        P256SigningKey key;
        QMap<QString, QString> publicJWK;
    };

    static CreationResult loadKeychainKey(SecretStore& store);
    static CreationResult createKeychainKey(SecretStore& store);
    static QMap<QString, QString> publicJWK(const P256SigningKey& key);
    QByteArray sign(const QByteArray& data) const;

    Backend m_backend = Backend::ephemeral;
    std::optional<P256SigningKey> m_key;
    QMap<QString, QString> m_publicJWK;
    QString m_jktThumbprint;
};
