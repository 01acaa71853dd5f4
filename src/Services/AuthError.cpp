/*
 * Builds account failures and turns each code into the text shown to the user and the short code
 * written to logs and events. Only http carries a status; http and transport carry a detail, the
 * reason or the underlying text.
 */
#include "Services/AuthError.h"

AuthError AuthError::http(int status, std::optional<QString> reason)
{
    AuthError error(Code::http);
    error.m_status = status;
    error.m_detail = std::move(reason);
    return error;
}

AuthError AuthError::transport(const QString& underlying)
{
    AuthError error(Code::transport);
    error.m_detail = underlying;
    return error;
}

QString AuthError::description() const
{
    switch (m_code) {
    case Code::http: {
        // http(503, "busy") reads "Quillshot request failed (503: busy)."; an absent or empty
        // reason gives "Quillshot request failed (503).".
        QString text = QStringLiteral("Quillshot request failed (") + QString::number(m_status);
        if (m_detail && !m_detail->isEmpty()) {
            text += QStringLiteral(": ") + *m_detail;
        }
        return text + QStringLiteral(").");
    }
    case Code::transport:
        // A transport error made without text shows an empty string.
        return m_detail.value_or(QString());
    case Code::notSignedIn:
        return QStringLiteral("Sign in to Quillshot to continue.");
    case Code::unavailable:
        return QStringLiteral("Quillshot is temporarily unavailable. Please try again in a minute.");
    case Code::sessionExpired:
        return QStringLiteral("Your session expired. Sign in again.");
    case Code::invalidResponse:
        return QStringLiteral("Quillshot returned an unexpected response.");
    }
    // Reached only when the code holds a value outside the enumeration.
    return {};
}

QString AuthError::reasonCode() const
{
    switch (m_code) {
    case Code::http:
        // A present reason is the code as given, even when empty; only an absent one gives
        // "http_error".
        return m_detail ? *m_detail : QStringLiteral("http_error");
    case Code::transport:
        return QStringLiteral("network_error");
    case Code::notSignedIn:
        return QStringLiteral("not_signed_in");
    case Code::unavailable:
        return QStringLiteral("unavailable");
    case Code::sessionExpired:
        return QStringLiteral("session_expired");
    case Code::invalidResponse:
        return QStringLiteral("invalid_response");
    }
    return {};
}
