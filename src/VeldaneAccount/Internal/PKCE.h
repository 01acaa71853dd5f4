#pragma once

#include <QString>

// A PKCE code verifier with its S256 challenge (RFC 7636).
class PKCE {
public:
    // The verifier is kept as given; its length and characters are not checked.
    explicit PKCE(QString codeVerifier);
    // A new verifier of 32 random bytes (43 characters).
    static PKCE generate();

    const QString& codeVerifier() const { return m_codeVerifier; }
    const QString& codeChallenge() const { return m_codeChallenge; }
    const QString& codeChallengeMethod() const { return m_codeChallengeMethod; }

    bool operator==(const PKCE& other) const = default;

private:
    QString m_codeVerifier;
    QString m_codeChallenge;
    QString m_codeChallengeMethod;
};
