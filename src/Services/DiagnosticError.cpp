/*
 * Maps each code to the text the settings window shows: a server error shows the server's own
 * message unchanged, and every other code shows a fixed sentence.
 */
#include "Services/DiagnosticError.h"

QString DiagnosticError::description() const
{
    switch (m_code) {
    case Code::server:
        return m_message;
    case Code::notSignedIn:
        return QStringLiteral("Sign in to Quillshot before sending a report.");
    case Code::unavailable:
        return QStringLiteral("Diagnostics are temporarily unavailable. Please try again.");
    case Code::malformedResponse:
        return QStringLiteral("The diagnostics server returned an unexpected response.");
    case Code::alreadyInFlight:
        return QStringLiteral("A diagnostic report is already being sent.");
    case Code::payloadTooLarge:
        return QStringLiteral("Diagnostic bundle is too large to send.");
    }
    // Reached only for a value outside the enum, and gives empty text.
    return {};
}
