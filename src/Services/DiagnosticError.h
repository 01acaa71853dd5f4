#pragma once

#include "Utilities/AppError.h"

// Why a manual diagnostic report could not be sent. The settings window shows description().
class DiagnosticError final : public AppError {
public:
    enum class Code { server, notSignedIn, unavailable, malformedResponse, alreadyInFlight, payloadTooLarge };

    // The server refused the report and said why.
    static DiagnosticError server(QString message)
    {
        return DiagnosticError(Code::server, std::move(message));
    }
    static DiagnosticError notSignedIn() { return DiagnosticError(Code::notSignedIn); }
    static DiagnosticError unavailable() { return DiagnosticError(Code::unavailable); }
    static DiagnosticError malformedResponse() { return DiagnosticError(Code::malformedResponse); }
    static DiagnosticError alreadyInFlight() { return DiagnosticError(Code::alreadyInFlight); }
    static DiagnosticError payloadTooLarge() { return DiagnosticError(Code::payloadTooLarge); }

    Code code() const { return m_code; }
    // The server's own text for Code::server; empty otherwise.
    const QString& message() const { return m_message; }
    QString description() const override;

    bool operator==(const DiagnosticError& other) const
    {
        return m_code == other.m_code && m_message == other.m_message;
    }

private:
    explicit DiagnosticError(Code code, QString message = {})
        : m_code(code)
        , m_message(std::move(message))
    {
    }

    Code m_code;
    QString m_message;
};
