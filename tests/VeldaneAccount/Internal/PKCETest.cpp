/*
 * Checks four things: that a fixed PKCE verifier yields its known S256 challenge, that generated
 * verifiers are fresh and URL-safe, the lengths of SecureRandom strings, and Base64URL encoding
 * and strict decoding. isBase64URL is the shape check the other tests share.
 */
#include "VeldaneAccount/Internal/PKCE.h"
#include "VeldaneAccount/Internal/Base64URL.h"
#include "VeldaneAccount/Internal/SecureRandom.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

bool isBase64URL(const QString& text) {
    // Anchored at both ends and repeated with *, so an empty string passes, while '=', '+' and '/'
    // fail.
    static const QRegularExpression alphabet(QStringLiteral("^[A-Za-z0-9_-]*$"));
    return alphabet.match(text).hasMatch();
}

TEST(PKCETest, RFC7636AppendixBVector) {
    const PKCE pkce(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"));
    EXPECT_EQ(pkce.codeChallenge(), QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    EXPECT_EQ(pkce.codeChallengeMethod(), QStringLiteral("S256"));
    // Two values built from the same verifier compare equal.
    EXPECT_EQ(pkce, PKCE(QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")));
}

TEST(PKCETest, GeneratedVerifiersAreFreshAndUrlSafe) {
    const PKCE a = PKCE::generate();
    const PKCE b = PKCE::generate();
    EXPECT_NE(a, b);
    // 43 characters is 32 bytes without padding, matching the 32 → 43 row below. An S256 challenge
    // is also a 32-byte digest, so it has the same length.
    EXPECT_EQ(a.codeVerifier().size(), 43);
    EXPECT_EQ(a.codeChallenge().size(), 43);
    EXPECT_TRUE(isBase64URL(a.codeVerifier()));
    EXPECT_EQ(PKCE(a.codeVerifier()), a);
}

TEST(PKCETest, RandomStringLengths) {
    for (const auto& [bytes, characters] :
         std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {16, 22}, {32, 43}}) {
        const QString text = SecureRandom::urlSafeString(bytes);
        EXPECT_EQ(text.size(), characters) << bytes;
        EXPECT_TRUE(isBase64URL(text)) << text.toStdString();
    }
    EXPECT_NE(SecureRandom::urlSafeString(16), SecureRandom::urlSafeString(16));
}

TEST(PKCETest, Base64URLUsesTheUrlAlphabetWithoutPadding) {
    // Standard Base64 of these bytes is "+/+/" and "+/8=".
    EXPECT_EQ(Base64URL::encode(QByteArray("\xfb\xff\xbf", 3)), QStringLiteral("-_-_"));
    EXPECT_EQ(Base64URL::encode(QByteArray("\xfb\xff", 2)), QStringLiteral("-_8"));
    // A single byte encodes to two characters, with its padding dropped.
    EXPECT_EQ(Base64URL::encode(QByteArray("a")), QStringLiteral("YQ"));
}

TEST(PKCETest, Base64URLDecoding) {
    EXPECT_EQ(Base64URL::decode(QStringLiteral("-_8")), QByteArray("\xfb\xff", 2));
    EXPECT_EQ(Base64URL::decode(QStringLiteral("YQ")), QByteArray("a"));
    // Decoding accepts both unpadded and correctly padded input. An empty string decodes to empty
    // bytes, not nullopt.
    EXPECT_EQ(Base64URL::decode(QStringLiteral("YQ==")), QByteArray("a"));
    EXPECT_EQ(Base64URL::decode(QString()), QByteArray());
    // Rejected inputs: lengths that leave one spare character, whitespace inside or at the end,
    // padding followed or split by data, characters outside the alphabet, and non-ASCII text.
    for (const char* bad : {"YWJjZ", "Y", "YW Jj", "YWJj\n", "YQ=a", "Y=Q", "ab$d", "é"}) {
        EXPECT_EQ(Base64URL::decode(QString::fromUtf8(bad)), std::nullopt) << bad;
    }
    const QByteArray random = QByteArray::fromHex("00ff10fe20fd30fc40fb50fa60");
    // Thirteen bytes leave a one-byte tail after the full groups of three, and the round trip
    // still restores the input.
    EXPECT_EQ(Base64URL::decode(Base64URL::encode(random)), random);
}

} // namespace
