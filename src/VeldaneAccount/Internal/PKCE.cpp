/*
 * Derives a verifier's S256 challenge as the base64url of the SHA-256 of its UTF-8 bytes.
 */
#include "VeldaneAccount/Internal/PKCE.h"

#include "Platform/Crypto.h"
#include "VeldaneAccount/Internal/Base64URL.h"
#include "VeldaneAccount/Internal/SecureRandom.h"

// The challenge reads m_codeVerifier, which is declared first and so is initialised first.
PKCE::PKCE(QString codeVerifier)
    : m_codeVerifier(std::move(codeVerifier))
    , m_codeChallenge(Base64URL::encode(Crypto::sha256(m_codeVerifier.toUtf8())))
    , m_codeChallengeMethod(QStringLiteral("S256")) {}

PKCE PKCE::generate() {
    return PKCE(SecureRandom::urlSafeString(32));
}
