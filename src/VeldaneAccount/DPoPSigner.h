#pragma once

#include "Platform/P256SigningKey.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class SecretStore;

// The account library's proof-of-possession key and its DPoP proofs (RFC 9449): one compact
// ES256 JWS per authenticated request, binding the method, the address and the access token.
//
// The key is a P-256 private key kept as a secret in the keyring, found again in every run so the
// key and its thumbprint survive restarts. When the keyring can neither give one back nor keep a
// new one, a key held in memory serves this process. The keyring is first asked when the key is
// first needed, not when the signer is made: making one at start-up prompts for nothing.
class DPoPSigner {
public:
    enum class Backend {
        storedKey, // in the secret store: loaded, or made and stored by this process
        ephemeral, // in memory only; a new one in every process
    };

    // Where the key lives in the secret store: the service is the key's tag.
    static QString keyService() { return QStringLiteral("dev.veldane.account.dpop.privatekey"); }
    static QString keyAccount() { return QStringLiteral("p256"); }

    // Touches no store. `store` is not owned; without one the process's standard store is used.
    explicit DPoPSigner(SecretStore* store = nullptr);

    // Finds or makes the key now, unless that is done. It waits on the secret store, so call it
    // off the main thread. For a user's action (a sign-in, run inside its KeyringPrompt scope) a
    // keyring that was locked when the key was first looked for is asked again, and may prompt.
    // Throws VeldaneError (dpopUnavailable) when no key can be made at all.
    void prepare(bool userAction = false) const;
    // Whether the key is at hand, so that the accessors and proofs touch no store.
    bool isPrepared() const;

    // The accessors below prepare the key first when nobody has, and throw as prepare() does.
    Backend backend() const;
    // "kty", "crv", "x", "y".
    QMap<QString, QString> publicJWK() const;
    // RFC 7638 thumbprint of publicJWK: 43 base64url characters.
    QString jktThumbprint() const;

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
    struct Key {
        P256SigningKey key;
        QMap<QString, QString> publicJWK;
        QString thumbprint;
        Backend backend = Backend::ephemeral;
    };

    SecretStore& store() const;
    // The key, prepared first when needed; a copy, since a sign-in may replace it.
    Key current() const;
    Key load(bool* keyringLocked) const;
    static CreationResult loadKeychainKey(SecretStore& store, bool* keyringLocked);
    static CreationResult createKeychainKey(SecretStore& store);
    static QMap<QString, QString> publicJWK(const P256SigningKey& key);
    static QByteArray sign(const P256SigningKey& key, const QByteArray& data);

    SecretStore* m_store;
    // Held while the store is asked, so two first uses agree on one key.
    mutable QMutex m_loading;
    mutable QMutex m_state;
    mutable std::optional<Key> m_key;
    mutable bool m_keyringWasLocked = false;
};
