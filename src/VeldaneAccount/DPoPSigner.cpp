/*
 * Keeps one P-256 key per signer and signs DPoP proofs with it. The key is loaded lazily:
 * prepare() holds m_loading so only one thread asks the secret store at a time. load() tries the
 * stored key first, then makes and stores a new one, and only then falls back to a key in memory;
 * the result lands in m_key under m_state. The accessors and generateProof go through current(),
 * which copies the key out, so a replacement during a sign-in cannot change a proof half way. A
 * proof is header.claims.signature, each part base64url, with the DER signature rewritten as JOSE
 * r ‖ s.
 */
#include "VeldaneAccount/DPoPSigner.h"

#include "Platform/Crypto.h"
#include "Platform/KeyringThreadCheck.h"
#include "Platform/SecretStore.h"
#include "VeldaneAccount/Internal/Base64URL.h"
#include "VeldaneAccount/Internal/SecureRandom.h"
#include "VeldaneAccount/VeldaneError.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QByteArray canonicalJSON(const QJsonObject& object)
{
    // Qt keeps object keys sorted and writes "/" unescaped: the text is canonical as it comes.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

DPoPSigner::DPoPSigner(SecretStore* store)
    : m_store(store)
{
}

SecretStore& DPoPSigner::store() const
{
    // Looked up on each call, never stored, when no store was passed in.
    return m_store ? *m_store : SecretStore::standard();
}

void DPoPSigner::prepare(bool userAction) const
{
    // Ready when a key is held, unless this is a user's action and the last load met a locked
    // keyring; then the store is asked again so the user can unlock it.
    const auto prepared = [&] {
        QMutexLocker state(&m_state);
        return m_key && !(userAction && m_keyringWasLocked);
    };
    if (prepared()) {
        return;
    }
    // Another thread may hold it across its keyring calls.
    KeyringThreadCheck::noteWait("the signing key");
    QMutexLocker loading(&m_loading);
    // Checked again under m_loading: a thread that waited here for another's load finds that key
    // and returns without touching the store.
    if (prepared()) {
        return;
    }
    bool keyringLocked = false;
    // The store is asked without m_state held, so isPrepared and current() are not held up while
    // the keyring answers.
    Key key = load(&keyringLocked);
    QMutexLocker state(&m_state);
    // A key the locked keyring kept from us gives way to the stored one once the user opened it;
    // a key that is only in memory stays, as the stored one cannot be had.
    if (!m_key || m_key->backend == Backend::ephemeral) {
        m_key = std::move(key);
    }
    // Recorded on every load, even when the key was kept, so a later user action retries only
    // while the keyring was last seen locked.
    m_keyringWasLocked = keyringLocked;
}

bool DPoPSigner::isPrepared() const
{
    QMutexLocker state(&m_state);
    return m_key.has_value();
}

DPoPSigner::Key DPoPSigner::current() const
{
    {
        QMutexLocker state(&m_state);
        if (m_key) {
            return *m_key;
        }
    }
    // prepare() either leaves m_key set or throws, so the dereference below always has a key.
    prepare();
    QMutexLocker state(&m_state);
    return *m_key;
}

DPoPSigner::Backend DPoPSigner::backend() const
{
    return current().backend;
}

QMap<QString, QString> DPoPSigner::publicJWK() const
{
    return current().publicJWK;
}

QString DPoPSigner::jktThumbprint() const
{
    return current().thumbprint;
}

DPoPSigner::Key DPoPSigner::load(bool* keyringLocked) const
{
    SecretStore& secrets = store();
    std::optional<CreationResult> result;
    // Stays storedKey for a key read back or newly written; only the in-memory fallback changes
    // it.
    Backend backend = Backend::storedKey;
    // A key already in the store always wins; a failed step only moves on to the next.
    try {
        // loadKeychainKey sets the locked flag before it throws for a missing key, so the check
        // below sees this attempt's answer.
        result = loadKeychainKey(secrets, keyringLocked);
    } catch (const VeldaneError&) {
    }
    // Behind a locked keyring there may be a key already: a new one must not replace it.
    if (!result && !*keyringLocked) {
        try {
            result = createKeychainKey(secrets);
        } catch (const VeldaneError&) {
        }
    }
    if (!result) {
        // A key that is never written anywhere: the next process makes another, with another
        // thumbprint.
        auto key = P256SigningKey::generate();
        if (!key) {
            throw VeldaneError::dpopUnavailable(QStringLiteral("key_create_failed"));
        }
        result = CreationResult{*key, publicJWK(*key)};
        backend = Backend::ephemeral;
    }
    QString thumbprint = jwkThumbprint(result->publicJWK);
    if (thumbprint.isEmpty()) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("thumbprint_failed"));
    }
    return Key{result->key, result->publicJWK, thumbprint, backend};
}

DPoPSigner::CreationResult DPoPSigner::loadKeychainKey(SecretStore& store, bool* keyringLocked)
{
    const auto stored = store.read(keyService(), keyAccount(), SecretStore::Kind::secret);
    // A keyring that did not answer may hold the key as much as a locked one.
    *keyringLocked =
        stored.status == SecretStore::Status::locked || stored.status == SecretStore::Status::noAnswer;
    // A missing item throws, so load() goes on to make one, unless the flag just set says the
    // keyring may be hiding it.
    if (!stored.found()) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("no_existing_key"));
    }
    // Bytes that are not a P-256 key are as good as no key: a new one takes the item over.
    auto key = P256SigningKey::fromPkcs8(stored.value);
    if (!key) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("no_existing_key"));
    }
    return {*key, publicJWK(*key)};
}

DPoPSigner::CreationResult DPoPSigner::createKeychainKey(SecretStore& store)
{
    auto key = P256SigningKey::generate();
    if (!key) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("key_create_failed"));
    }
    auto jwk = publicJWK(*key);
    const QByteArray pkcs8 = key->pkcs8();
    // The key counts only once it is stored: an empty export or any status but ok throws, and
    // load() falls back to a key in memory.
    if (pkcs8.isEmpty() || store.write(keyService(), keyAccount(), pkcs8, SecretStore::Kind::secret) !=
                               SecretStore::Status::ok) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("key_create_failed"));
    }
    return {*key, std::move(jwk)};
}

QMap<QString, QString> DPoPSigner::publicJWK(const P256SigningKey& key)
{
    const QByteArray point = key.publicPoint();
    if (point.isEmpty()) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("public_key_export_failed"));
    }
    // An uncompressed point is 0x04 then x and y of 32 bytes each, 1 + 32 + 32 = 65, so x is bytes
    // 1 to 32 and y bytes 33 to 64.
    if (point.size() != 65 || static_cast<unsigned char>(point.at(0)) != 0x04) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("public_key_format"));
    }
    return {{QStringLiteral("kty"), QStringLiteral("EC")},
            {QStringLiteral("crv"), QStringLiteral("P-256")},
            {QStringLiteral("x"), Base64URL::encode(point.mid(1, 32))},
            {QStringLiteral("y"), Base64URL::encode(point.mid(33, 32))}};
}

QString DPoPSigner::htuValue(const QUrl& url)
{
    if (!url.isValid()) {
        // An invalid URL has no parts to drop, so it is bound as written.
        return url.toString(QUrl::FullyEncoded);
    }
    const QString value = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    return value.isEmpty() ? url.toString(QUrl::FullyEncoded) : value;
}

QString DPoPSigner::jwkThumbprint(const QMap<QString, QString>& jwk, const QStringList& members)
{
    QStringList parts;
    // Members go in the list's order, not the map's, and absent ones are skipped: a JWK without y
    // hashes three members.
    for (const QString& name : members) {
        const auto it = jwk.constFind(name);
        if (it != jwk.constEnd()) {
            // Values are written without JSON escaping; the values publicJWK makes are base64url
            // text and fixed names, which need none.
            parts.append(QLatin1Char('"') + name + QStringLiteral("\":\"") + *it + QLatin1Char('"'));
        }
    }
    const QString text = QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    // SHA-256 gives 32 bytes, 256 bits, and base64url without padding writes them as 43
    // characters, as the header says.
    return Base64URL::encode(Crypto::sha256(text.toUtf8()));
}

QString DPoPSigner::generateProof(const QUrl& htu, const QString& htm,
                                  const std::optional<QString>& accessToken) const
{
    const Key signing = current();
    QJsonObject jwk;
    // QJsonObject keeps its members sorted, so the header's jwk reads crv, kty, x, y whatever
    // order it was filled in.
    for (auto it = signing.publicJWK.constBegin(); it != signing.publicJWK.constEnd(); ++it) {
        jwk.insert(it.key(), it.value());
    }
    const QJsonObject header{{QStringLiteral("typ"), QStringLiteral("dpop+jwt")},
                             {QStringLiteral("alg"), QStringLiteral("ES256")},
                             {QStringLiteral("jwk"), jwk}};
    // htm is upper-cased so "post" and "POST" bind alike; iat is whole seconds, and jti is a new
    // random string for each proof.
    QJsonObject claims{{QStringLiteral("htm"), htm.toUpper()},
                       {QStringLiteral("htu"), htuValue(htu)},
                       {QStringLiteral("iat"), QDateTime::currentSecsSinceEpoch()},
                       {QStringLiteral("jti"), SecureRandom::urlSafeString(16)}};
    if (accessToken) {
        // The hash is taken over the token's UTF-8 text.
        claims.insert(QStringLiteral("ath"), Base64URL::encode(Crypto::sha256(accessToken->toUtf8())));
    }
    // What is signed is the text of the first two parts joined by a dot; the signature becomes the
    // third part.
    const QString signingInput = Base64URL::encode(canonicalJSON(header)) + QLatin1Char('.') +
                                 Base64URL::encode(canonicalJSON(claims));
    return signingInput + QLatin1Char('.') + Base64URL::encode(sign(signing.key, signingInput.toUtf8()));
}

QByteArray DPoPSigner::sign(const P256SigningKey& key, const QByteArray& data)
{
    const auto der = key.signDer(data);
    if (!der) {
        throw VeldaneError::dpopUnavailable(QStringLiteral("sign_failed"));
    }
    // ES256 components are 32 bytes each, so the JOSE signature is always 64 bytes.
    return derToJoseECDSA(*der, 32);
}

QByteArray DPoPSigner::derToJoseECDSA(const QByteArray& der, int componentLength)
{
    const auto fail = [](const char* reason) {
        return VeldaneError::dpopUnavailable(QString::fromLatin1(reason));
    };
    const auto byteAt = [&](qsizetype index) { return static_cast<unsigned char>(der.at(index)); };
    const qsizetype size = der.size();

    // Must open with the SEQUENCE tag 0x30 and have more bytes than its two-byte header.
    if (size <= 2 || byteAt(0) != 0x30) {
        throw fail("der_not_sequence");
    }
    // With a short-form length the first INTEGER starts at byte 2; a long form such as 0x81 moves
    // it to 2 + 1 = 3.
    qsizetype position = 2;
    if ((byteAt(1) & 0x80) && (byteAt(1) & 0x7f) != 0) {
        // A long-form sequence length is skipped, not checked against the data.
        position = 2 + (byteAt(1) & 0x7f);
    }

    const auto nextInteger = [&]() -> QByteArray {
        if (position >= size) {
            throw fail("der_truncated");
        }
        if (byteAt(position) != 0x02) {
            throw fail("der_not_integer");
        }
        ++position;
        if (position >= size) {
            throw fail("der_truncated");
        }
        // A byte below 0x80 is the length itself.
        qsizetype length = byteAt(position++);
        if (length & 0x80) {
            const int lengthBytes = static_cast<int>(length & 0x7f);
            // Four length bytes already describe more than any signature could hold.
            if (lengthBytes > 4 || position + lengthBytes > size) {
                throw fail("der_truncated");
            }
            length = 0;
            // Big-endian: 0x82 0x01 0x00 gives a length of 256.
            for (int i = 0; i < lengthBytes; ++i) {
                length = (length << 8) | byteAt(position++);
            }
        }
        if (length > size - position) {
            throw fail("der_truncated");
        }
        QByteArray value = der.mid(position, length);
        position += length;

        // DER puts a leading zero before a value whose top bit is set, so a 33-byte r that opens
        // with 0x00 is cut to 32.
        while (value.size() > componentLength && value.at(0) == '\0') {
            value.remove(0, 1);
        }
        // A number wider than the curve cannot be a component of this key's signature.
        if (value.size() > componentLength) {
            throw fail("der_integer_too_long");
        }
        // Shorter values are padded on the left with zeros: a 31-byte s becomes 32 bytes that open
        // with 0x00.
        return QByteArray(componentLength - value.size(), '\0') + value;
    };

    const QByteArray r = nextInteger();
    const QByteArray s = nextInteger();
    // r then s, 2 × componentLength bytes: 64 for P-256.
    return r + s;
}
