#pragma once

#include <QString>

#include <optional>

// What a browser authorization hands back for the session exchange.
struct OAuthAuthorizationResult {
    QString authorizationCode;
    // The PKCE verifier of the request the code answers.
    std::optional<QString> codeVerifier;
    // The returned state, already checked against the request's.
    std::optional<QString> state;
};
