#pragma once

#include "Utilities/AppError.h"

#include <optional>

// Why an account action of the app failed; description() is the text shown to the user and
// reasonCode() the short code its log lines and events carry.
class AuthError final : public AppError {
public:
    enum class Code { http, transport, notSignedIn, unavailable, sessionExpired, invalidResponse };

    static AuthError http(int status, std::optional<QString> reason = std::nullopt);
    // The underlying failure's own text.
    static AuthError transport(const QString& underlying);
    static AuthError notSignedIn() { return AuthError(Code::notSignedIn); }
    static AuthError unavailable() { return AuthError(Code::unavailable); }
    static AuthError sessionExpired() { return AuthError(Code::sessionExpired); }
    static AuthError invalidResponse() { return AuthError(Code::invalidResponse); }

    Code code() const { return m_code; }
    int status() const { return m_status; }
    // The reason of http, the underlying text of transport.
    const std::optional<QString>& detail() const { return m_detail; }
    QString description() const override;
    QString reasonCode() const;

private:
    explicit AuthError(Code code)
        : m_code(code)
    {
    }

    Code m_code;
    int m_status = 0;
    // The reason of http, the underlying text of transport.
    std::optional<QString> m_detail;
};
