/*
 * Tests DPoPSigner, which builds signed proof tokens for HTTP requests from a P-256 key kept in a
 * secret store, or held in memory when the store cannot be used. Proofs are split into their three
 * base64url parts, and the header and claims are checked byte for byte against expected text.
 * Signatures are converted to DER and handed, with a PEM key built from the public JWK, to the
 * external openssl tool. Further tests cover where the key comes from across signers and keyring
 * states, when looking for it counts as a keyring wait, the JWK thumbprint, and the DER-to-raw
 * signature conversion on good and malformed input.
 */
#include "VeldaneAccount/DPoPSigner.h"
#include "Platform/Crypto.h"
#include "Platform/KeyringPrompt.h"
#include "Platform/KeyringThreadCheck.h"
#include "Platform/MemorySecretStore.h"
#include "VeldaneAccount/Internal/Base64URL.h"
#include "VeldaneAccount/VeldaneError.h"
#include "support/ForwardingSecretStore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <future>

namespace {

QByteArray b64(const QString& text)
{
    // A decode failure is recorded as a test failure, and an empty array is returned so the caller
    // can go on.
    const auto bytes = Base64URL::decode(text);
    EXPECT_TRUE(bytes.has_value()) << text.toStdString();
    return bytes.value_or(QByteArray());
}

struct Proof {
    QString signingInput;
    QByteArray header;
    QByteArray claims;
    QByteArray signature;
    QString signaturePart;

    explicit Proof(const QString& compact)
    {
        // value() gives empty strings for missing parts, so a proof without three parts fails
        // checks instead of reading out of range.
        const QStringList parts = compact.split(QLatin1Char('.'));
        EXPECT_EQ(parts.size(), 3);
        // The signature covers the first two parts as encoded text, not their decoded bytes.
        signingInput = parts.value(0) + QLatin1Char('.') + parts.value(1);
        header = b64(parts.value(0));
        claims = b64(parts.value(1));
        signaturePart = parts.value(2);
        signature = b64(parts.value(2));
    }
    QJsonObject claimObject() const { return QJsonDocument::fromJson(claims).object(); }
};

// The DER form OpenSSL expects of a raw r ‖ s signature.
QByteArray derOfRaw(const QByteArray& raw)
{
    // Strips leading zero bytes while the next byte's top bit is clear, then adds one zero byte if
    // the top bit is set, so the integer reads as positive. 00 00 7f.. becomes 7f.., and 81..
    // becomes 00 81.. (33 bytes).
    auto integer = [](QByteArray value) {
        while (value.size() > 1 && value.at(0) == '\0' && !(static_cast<unsigned char>(value.at(1)) & 0x80)) {
            value.remove(0, 1);
        }
        if (static_cast<unsigned char>(value.at(0)) & 0x80) {
            value.prepend('\0');
        }
        // A one-byte length is enough: each integer is at most 33 bytes, so the body is at most
        // 70.
        return QByteArray(1, '\x02') + char(value.size()) + value;
    };
    // Splits the 64-byte raw signature into r (the first 32 bytes) and s (the rest).
    const QByteArray body = integer(raw.left(32)) + integer(raw.mid(32));
    return QByteArray(1, '\x30') + char(body.size()) + body;
}

QByteArray pemOfJWK(const QMap<QString, QString>& jwk)
{
    // A fixed hex prefix followed by 0x04 and the decoded x and y coordinates.
    const QByteArray spki = QByteArray::fromHex("3059301306072a8648ce3d020106082a8648ce3d030107034200") +
                            '\x04' + b64(jwk.value(QStringLiteral("x"))) +
                            b64(jwk.value(QStringLiteral("y")));
    QByteArray pem = "-----BEGIN PUBLIC KEY-----\n";
    const QByteArray base64 = spki.toBase64();
    // Base64 in 64-character lines between the PEM markers.
    for (qsizetype i = 0; i < base64.size(); i += 64) {
        pem += base64.mid(i, 64) + '\n';
    }
    return pem + "-----END PUBLIC KEY-----\n";
}

// Whether OpenSSL's own verifier accepts the signature over the signing input.
bool opensslVerifies(const QMap<QString, QString>& jwk, const QByteArray& input,
                     const QByteArray& rawSignature)
{
    QTemporaryDir dir;
    auto put = [&](const QString& name, const QByteArray& bytes) {
        // The QFile closes when the lambda returns, so each file is complete before openssl reads
        // it. The temporary directory goes away when the function returns.
        QFile file(dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    put(QStringLiteral("key.pem"), pemOfJWK(jwk));
    put(QStringLiteral("input"), input);
    put(QStringLiteral("sig.der"), derOfRaw(rawSignature));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-verify"),
                   dir.filePath(QStringLiteral("key.pem")), QStringLiteral("-signature"),
                   dir.filePath(QStringLiteral("sig.der")), dir.filePath(QStringLiteral("input"))});
    EXPECT_TRUE(openssl.waitForFinished(30000)) << "openssl did not run";
    // Requires a normal exit, exit code 0 and "Verified OK" on standard output, so an openssl that
    // cannot run counts as not verified.
    return openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0 &&
           openssl.readAllStandardOutput().contains("Verified OK");
}

QString thumbprintOf(const QByteArray& text)
{
    // Base64url of the SHA-256 digest, the form compared with the ath claim and with the key
    // thumbprint.
    return Base64URL::encode(Crypto::sha256(text));
}

class DPoPSignerTest : public testing::Test {
protected:
    MemorySecretStore store;
};

TEST_F(DPoPSignerTest, ProofCarriesTheExactHeaderAndClaimsAndVerifiesWithOpenSSL)
{
    const DPoPSigner signer(&store);
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const Proof proof(
        signer.generateProof(QUrl(QStringLiteral("https://id.example:8443/api/app-sessions/refresh?a=1#f")),
                             QStringLiteral("post"), QStringLiteral("access-token")));
    const auto& jwk = signer.publicJWK();
    // The header members and the JWK's members come in sorted order with no spaces, so the header
    // text is fully predictable.
    EXPECT_EQ(proof.header,
              QStringLiteral(
                  R"({"alg":"ES256","jwk":{"crv":"P-256","kty":"EC","x":"%1","y":"%2"},"typ":"dpop+jwt"})")
                  .arg(jwk.value(QStringLiteral("x")), jwk.value(QStringLiteral("y")))
                  .toUtf8());

    const QJsonObject claims = proof.claimObject();
    // QJsonObject sorts its keys anyway, so the raw bytes are checked as well, to show the claims
    // are written sorted, starting with ath.
    EXPECT_TRUE(proof.claims.startsWith(R"({"ath":")"));
    EXPECT_EQ(claims.keys(), (QStringList{QStringLiteral("ath"), QStringLiteral("htm"), QStringLiteral("htu"),
                                          QStringLiteral("iat"), QStringLiteral("jti")}));
    // The method given as "post" comes out upper-cased.
    EXPECT_EQ(claims.value(QStringLiteral("htm")).toString(), QStringLiteral("POST"));
    EXPECT_EQ(claims.value(QStringLiteral("htu")).toString(),
              QStringLiteral("https://id.example:8443/api/app-sessions/refresh"));
    // The port is kept and the query and fragment are dropped. The raw text shows the URL is
    // written without escaped slashes.
    EXPECT_TRUE(proof.claims.contains(R"("htu":"https://id.example:8443/api/app-sessions/refresh")"));
    // iat lies between the seconds before and after the call and is written as a plain integer
    // followed by a comma.
    EXPECT_GE(claims.value(QStringLiteral("iat")).toInteger(), before);
    EXPECT_LE(claims.value(QStringLiteral("iat")).toInteger(), QDateTime::currentSecsSinceEpoch());
    EXPECT_TRUE(proof.claims.contains(
        QByteArray(R"("iat":)") + QByteArray::number(claims.value(QStringLiteral("iat")).toInteger()) + ','));
    EXPECT_EQ(claims.value(QStringLiteral("jti")).toString().size(), 22);
    EXPECT_EQ(claims.value(QStringLiteral("ath")).toString(), thumbprintOf("access-token"));

    // 64 bytes take 86 characters in unpadded base64url; the 64 bytes are r followed by s.
    EXPECT_EQ(proof.signaturePart.size(), 86);
    ASSERT_EQ(proof.signature.size(), 64);
    EXPECT_TRUE(opensslVerifies(jwk, proof.signingInput.toUtf8(), proof.signature));
    // One appended byte must make verification fail, so the positive check above means something.
    EXPECT_FALSE(opensslVerifies(jwk, proof.signingInput.toUtf8() + "x", proof.signature));
}

TEST_F(DPoPSignerTest, AccessTokenHash)
{
    const DPoPSigner signer(&store);
    const QUrl url(QStringLiteral("https://id.example/api/x"));
    // Without a token there is no ath claim, so htm comes first.
    const Proof none(signer.generateProof(url, QStringLiteral("GET"), std::nullopt));
    EXPECT_TRUE(none.claims.startsWith(R"({"htm":"GET")"));
    EXPECT_FALSE(none.claimObject().contains(QStringLiteral("ath")));

    // An empty token still yields an ath claim rather than none.
    const Proof empty(signer.generateProof(url, QStringLiteral("GET"), QString()));
    EXPECT_EQ(empty.claimObject().value(QStringLiteral("ath")).toString(),
              QStringLiteral("47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"));

    // The example token of RFC 9449 section 7.1 and its "ath".
    const Proof rfc(signer.generateProof(url, QStringLiteral("GET"),
                                         QStringLiteral("Kz~8mXK1EalYznwH-LC-1fBAo.4Ljp~zsPE_NeO.gxU")));
    EXPECT_EQ(rfc.claimObject().value(QStringLiteral("ath")).toString(),
              QStringLiteral("fUHyO2r2Z3DZ53EsNrWBb0xWXoaNy59IiKCAqksmQEo"));
}

TEST_F(DPoPSignerTest, EveryProofIsNewButTheHeaderStays)
{
    const DPoPSigner signer(&store);
    const QUrl url(QStringLiteral("https://id.example/api/x"));
    const Proof a(signer.generateProof(url, QStringLiteral("POST"), std::nullopt));
    const Proof b(signer.generateProof(url, QStringLiteral("POST"), std::nullopt));
    // Same signer, same key, so the header is identical, while jti and the signature change on
    // every call.
    EXPECT_EQ(a.header, b.header);
    EXPECT_NE(a.claimObject().value(QStringLiteral("jti")), b.claimObject().value(QStringLiteral("jti")));
    EXPECT_NE(a.signature, b.signature);
}

TEST_F(DPoPSignerTest, BoundAddressLosesQueryAndFragmentOnly)
{
    // Query, fragment and an empty trailing "?" are removed. A URL without a path gets no slash
    // added, and percent-encoding is kept as written.
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("https://id.example/api/x?token=1#frag"), QStringLiteral("https://id.example/api/x")},
        {QStringLiteral("https://id.example?x=1"), QStringLiteral("https://id.example")},
        {QStringLiteral("https://id.example/p?"), QStringLiteral("https://id.example/p")},
        {QStringLiteral("http://127.0.0.1:8080/a%20b/c"), QStringLiteral("http://127.0.0.1:8080/a%20b/c")},
    };
    for (const auto& [url, expected] : cases) {
        EXPECT_EQ(DPoPSigner::htuValue(QUrl(url)), expected);
    }
}

TEST_F(DPoPSignerTest, KeyIsFoundAgainByTheNextSigner)
{
    const DPoPSigner first(&store);
    // The first signer creates the key and writes it as one item.
    EXPECT_EQ(first.backend(), DPoPSigner::Backend::storedKey);
    EXPECT_EQ(store.itemCount(), 1);
    const DPoPSigner second(&store);
    EXPECT_EQ(second.backend(), DPoPSigner::Backend::storedKey);
    EXPECT_EQ(second.publicJWK(), first.publicJWK());
    EXPECT_EQ(second.jktThumbprint(), first.jktThumbprint());
    // 43 characters: a 32-byte SHA-256 digest in unpadded base64url.
    EXPECT_EQ(second.jktThumbprint().size(), 43);

    // The second signer's proofs verify against the first one's key.
    const Proof proof(second.generateProof(QUrl(QStringLiteral("https://id.example/a")),
                                           QStringLiteral("GET"), std::nullopt));
    EXPECT_TRUE(opensslVerifies(first.publicJWK(), proof.signingInput.toUtf8(), proof.signature));
}

TEST_F(DPoPSignerTest, WithoutAKeyringAKeyInMemoryServes)
{
    for (const bool unavailable : {true, false}) {
        MemorySecretStore broken;
        // Two broken stores: one unavailable, and one that is available but fails every write.
        broken.unavailable = unavailable;
        broken.failWrites = !unavailable;
        const DPoPSigner first(&broken);
        const DPoPSigner second(&broken);
        EXPECT_EQ(first.backend(), DPoPSigner::Backend::ephemeral);
        // Each signer then holds its own in-memory key, so their thumbprints differ, yet the
        // proofs still verify.
        EXPECT_NE(first.jktThumbprint(), second.jktThumbprint());
        const Proof proof(first.generateProof(QUrl(QStringLiteral("https://id.example/a")),
                                              QStringLiteral("GET"), QStringLiteral("t")));
        EXPECT_TRUE(opensslVerifies(first.publicJWK(), proof.signingInput.toUtf8(), proof.signature));
    }
}

TEST_F(DPoPSignerTest, UnreadableStoredKeyIsReplaced)
{
    // Text that is no key sits where the signer looks for its key.
    store.write(DPoPSigner::keyService(), DPoPSigner::keyAccount(), "not a key", SecretStore::Kind::secret);
    const DPoPSigner first(&store);
    EXPECT_EQ(first.backend(), DPoPSigner::Backend::storedKey);
    // The replacement is written back, so a second signer finds the same key.
    EXPECT_EQ(DPoPSigner(&store).jktThumbprint(), first.jktThumbprint());
}

TEST_F(DPoPSignerTest, MakingASignerTouchesNoStore)
{
    MemorySecretStore locked;
    locked.locked = true;
    const DPoPSigner signer(&locked);
    // Construction alone neither writes an item nor shows a prompt on the locked store; the key is
    // looked for only later.
    EXPECT_EQ(locked.itemCount(), 0);
    EXPECT_EQ(locked.promptsShown(), 0);
}

// Looking for the key takes its turn behind a sign-in's, which may wait on the keyring for as long
// as the user takes: on the main thread that is a keyring wait, and the check says so; a key at
// hand is taken without one.
TEST_F(DPoPSignerTest, LookingForTheKeyOnTheMainThreadIsAKeyringWait)
{
    QStringList reported;
    // Collects each reported wait in place of the default handling.
    KeyringThreadCheck::setHandler([&](const QString& what) { reported.append(what); });
    const DPoPSigner signer(&store);
    signer.prepare();
    ASSERT_FALSE(reported.isEmpty());
    // The first prepare on this thread has to look for the key, and reports that as a wait.
    EXPECT_EQ(reported.first(), QStringLiteral("wait for the signing key"));
    reported.clear();
    // Once the key is held, a second prepare and a proof report nothing.
    signer.prepare();
    EXPECT_FALSE(signer
                     .generateProof(QUrl(QStringLiteral("https://id.example/api")), QStringLiteral("POST"),
                                    std::nullopt)
                     .isEmpty());
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QStringLiteral(", ")).toStdString();
    // Restores the default handler so later tests see no collector.
    KeyringThreadCheck::setHandler({});
}

TEST_F(DPoPSignerTest, ALockedOrSilentKeyringKeepsItsKeyAndASignInAsksForItOnce)
{
    // Stores a key while the store is open, then locks it.
    const QString storedThumbprint = DPoPSigner(&store).jktThumbprint();
    store.locked = true;

    // A thread of its own: a pool's future may run its work on the waiting thread.
    const auto offMainThread = [](const std::function<void()>& work) {
        // std::launch::async forces a new thread; get() waits for it and rethrows anything the
        // work threw.
        std::async(std::launch::async, work).get();
    };

    // Before the user acts: a key in memory serves, and the stored one is not replaced.
    const DPoPSigner signer(&store);
    EXPECT_FALSE(signer.isPrepared());
    offMainThread([&] { signer.prepare(); });
    EXPECT_TRUE(signer.isPrepared());
    EXPECT_EQ(signer.backend(), DPoPSigner::Backend::ephemeral);
    // The locked store yields an in-memory key that differs from the stored one.
    EXPECT_NE(signer.jktThumbprint(), storedThumbprint);
    // A user's action asks again, but without its prompt nothing opens the keyring.
    offMainThread([&] { signer.prepare(true); });
    EXPECT_EQ(signer.backend(), DPoPSigner::Backend::ephemeral);
    // Without a KeyringPrompt in scope no prompt is shown, so the locked store stays unread.
    EXPECT_EQ(store.promptsShown(), 0);

    // A sign-in's prompt opens the keyring; the stored key is back.
    const auto prompt = std::make_shared<KeyringPrompt>();
    offMainThread([&] {
        // The scope makes the prompt available on this thread for the prepare call inside it.
        const KeyringPrompt::Scope scope(prompt);
        signer.prepare(true);
    });
    EXPECT_EQ(store.promptsShown(), 1);
    EXPECT_EQ(signer.backend(), DPoPSigner::Backend::storedKey);
    EXPECT_EQ(signer.jktThumbprint(), storedThumbprint);
    // Prepared once from the keyring, later sign-ins keep the key.
    offMainThread([&] { signer.prepare(true); });
    // A signer that already holds the stored key keeps it on later prepare calls.
    EXPECT_EQ(signer.jktThumbprint(), storedThumbprint);

    // A read the daemon did not answer in time (stopped, then going on, so its next call is
    // answered) keeps the key the same way: nothing replaces it.
    class SilentReads final : public ForwardingSecretStore {
    public:
        using ForwardingSecretStore::ForwardingSecretStore;
        // Every read reports noAnswer with an empty result.
        ReadResult read(const QString&, const QString&, Kind) override { return {Status::noAnswer, {}}; }
    } silent(store);
    const DPoPSigner unanswered(&silent);
    offMainThread([&] { unanswered.prepare(); });
    EXPECT_EQ(unanswered.backend(), DPoPSigner::Backend::ephemeral);
    // A fresh signer on the real store still finds the original thumbprint, so nothing overwrote
    // the key.
    EXPECT_EQ(DPoPSigner(&store).jktThumbprint(), storedThumbprint);
}

TEST_F(DPoPSignerTest, ThumbprintFollowsRFC7638)
{
    // The example key of RFC 7638 section 3.1 with its required members.
    const QMap<QString, QString> rsa = {
        {QStringLiteral("kty"), QStringLiteral("RSA")},
        {QStringLiteral("e"), QStringLiteral("AQAB")},
        {QStringLiteral("alg"), QStringLiteral("RS256")},
        {QStringLiteral("kid"), QStringLiteral("2011-04-29")},
        {QStringLiteral("n"),
         QStringLiteral(
             "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc"
             "_BJECPebWKRXjBZCiFV4n3oknjhMstn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQ"
             "R0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n91CbOpbISD08qNLyrdkt-bF"
             "TWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw")},
    };
    EXPECT_EQ(
        DPoPSigner::jwkThumbprint(rsa, {QStringLiteral("e"), QStringLiteral("kty"), QStringLiteral("n")}),
        QStringLiteral("NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs"));

    const DPoPSigner signer(&store);
    const auto& jwk = signer.publicJWK();
    // The public key's canonical form: crv, kty, x and y in sorted order, without spaces.
    const QByteArray canonical = QStringLiteral(R"({"crv":"P-256","kty":"EC","x":"%1","y":"%2"})")
                                     .arg(jwk.value(QStringLiteral("x")), jwk.value(QStringLiteral("y")))
                                     .toUtf8();
    EXPECT_EQ(signer.jktThumbprint(), thumbprintOf(canonical));
}

TEST(DPoPSignerDerTest, WellFormedSignaturesBecome64Bytes)
{
    // r is 33 bytes with a leading zero byte, and s is only 31 bytes.
    const QByteArray r33 = QByteArray(1, '\0') + QByteArray(32, '\x81');
    const QByteArray s31 = QByteArray(31, '\x11');
    const QByteArray der = QByteArray::fromHex("3043") + '\x02' + char(33) + r33 + '\x02' + char(31) + s31;
    const QByteArray raw = DPoPSigner::derToJoseECDSA(der);
    // The leading zero of r is dropped and s is left-padded with a zero to 32 bytes.
    EXPECT_EQ(raw, QByteArray(32, '\x81') + QByteArray(1, '\0') + s31);

    // Long-form lengths, for the sequence and for an integer.
    const QByteArray longForm = QByteArray::fromHex("308144") + QByteArray::fromHex("028120") +
                                QByteArray(32, '\x22') + QByteArray::fromHex("0220") + QByteArray(32, '\x33');
    // 0x81 announces a one-byte length (0x44 and 0x20 here), which decodes the same as the short
    // form.
    EXPECT_EQ(DPoPSigner::derToJoseECDSA(longForm), QByteArray(32, '\x22') + QByteArray(32, '\x33'));

    // A zero-length integer pads to zeros.
    EXPECT_EQ(DPoPSigner::derToJoseECDSA(QByteArray::fromHex("3004028002010a")),
              QByteArray(32, '\0') + QByteArray(31, '\0') + '\x0a');
}

TEST(DPoPSignerDerTest, MalformedSignaturesAreRefusedWithoutReadingPastTheEnd)
{
    const QByteArray good = QByteArray::fromHex("3044") + QByteArray::fromHex("0220") +
                            QByteArray(32, '\x22') + QByteArray::fromHex("0220") + QByteArray(32, '\x33');
    // Returns the error's detail on refusal, or "accepted" when nothing is thrown. Every refusal
    // must carry the dpopUnavailable code.
    auto reasonOf = [](const QByteArray& der) {
        try {
            DPoPSigner::derToJoseECDSA(der);
        } catch (const VeldaneError& error) {
            EXPECT_EQ(error.code(), VeldaneError::Code::dpopUnavailable);
            return error.detail().value_or(QString());
        }
        return QStringLiteral("accepted");
    };

    // The cases: a wrong or empty outer tag, a non-integer where an integer belongs, lengths that
    // run past the data (including huge four- and five-byte long-form lengths), and a 33-byte
    // integer whose first byte is not zero.
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {QByteArray(), QStringLiteral("der_not_sequence")},
        {QByteArray::fromHex("3000"), QStringLiteral("der_not_sequence")},
        {QByteArray::fromHex("31440220"), QStringLiteral("der_not_sequence")},
        {QByteArray::fromHex("3044032000"), QStringLiteral("der_not_integer")},
        {QByteArray::fromHex("30440201"), QStringLiteral("der_truncated")},
        {QByteArray::fromHex("304402") + QByteArray(1, '\x7f') + QByteArray(4, 'a'),
         QStringLiteral("der_truncated")},
        {QByteArray::fromHex("3044028500000000010000"), QStringLiteral("der_truncated")},
        {QByteArray::fromHex("30440284ffffffff00"), QStringLiteral("der_truncated")},
        {QByteArray::fromHex("30ff0220"), QStringLiteral("der_truncated")},
        {QByteArray::fromHex("30440221") + QByteArray(33, '\x01') + QByteArray::fromHex("020101"),
         QStringLiteral("der_integer_too_long")},
    };
    for (const auto& [der, reason] : cases) {
        EXPECT_EQ(reasonOf(der), reason) << der.toHex().constData();
    }
    // Every cut of a good signature is refused; none is read past its end.
    for (qsizetype length = 0; length < good.size(); ++length) {
        // Every prefix of the valid 70-byte signature, from empty to one byte short, must be
        // refused.
        EXPECT_NE(reasonOf(good.left(length)), QStringLiteral("accepted")) << length;
    }
    // The whole signature is accepted, so each refusal above comes from the cut alone.
    EXPECT_EQ(reasonOf(good), QStringLiteral("accepted"));
}

} // namespace
