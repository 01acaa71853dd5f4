/*
 * Implements the VeldaneError factories, each of which sets the code and only the fields its case
 * uses, and turns an error into its user-facing message. description() switches on the code and
 * splices in the status or detail. what() caches that text as a std::string for the std::exception
 * interface. Equality compares the case data but not the cache.
 */
#include "VeldaneAccount/VeldaneError.h"

VeldaneError VeldaneError::serverError(int status, std::optional<QString> code) {
    VeldaneError error(Code::serverError);
    error.m_status = status;
    error.m_detail = std::move(code);
    return error;
}

VeldaneError VeldaneError::malformedResponse(std::optional<QString> field) {
    VeldaneError error(Code::malformedResponse);
    error.m_detail = std::move(field);
    return error;
}

VeldaneError VeldaneError::authorizationFailed(const QString& reason) {
    VeldaneError error(Code::authorizationFailed);
    error.m_detail = reason;
    return error;
}

VeldaneError VeldaneError::keychainFailure(qint32 status) {
    VeldaneError error(Code::keychainFailure);
    error.m_status = status;
    return error;
}

VeldaneError VeldaneError::clientKilled(std::optional<QUrl> replacement) {
    VeldaneError error(Code::clientKilled);
    error.m_replacement = std::move(replacement);
    return error;
}

VeldaneError VeldaneError::requiresUpgrade(const QString& minVersion) {
    VeldaneError error(Code::requiresUpgrade);
    error.m_detail = minVersion;
    return error;
}

VeldaneError VeldaneError::dpopUnavailable(const QString& reason) {
    VeldaneError error(Code::dpopUnavailable);
    error.m_detail = reason;
    return error;
}

QString VeldaneError::description() const {
    // Falls back to an empty string, so the cases that always set a detail can append it directly.
    const QString detail = m_detail.value_or(QString());
    switch (m_code) {
    case Code::serverError:
        // For example, serverError(503, "busy") reads "Server error (503 — busy)."; without a code
        // it reads "Server error (503).".
        return QStringLiteral("Server error (") + QString::number(m_status) +
               (m_detail ? QStringLiteral(" \u2014 ") + detail : QString()) + QStringLiteral(").");
    case Code::malformedResponse:
        // With the field "token" the text is "Couldn't read the server response (token)."; without
        // a field it ends right after "response".
        return QStringLiteral("Couldn't read the server response") +
               (m_detail ? QStringLiteral(" (") + detail + QLatin1Char(')') : QString()) + QLatin1Char('.');
    case Code::authorizationFailed:
        return QStringLiteral("Sign-in failed: ") + detail;
    case Code::keychainFailure:
        return QStringLiteral("Couldn't read your stored sign-in (") + QString::number(m_status) +
               QStringLiteral(").");
    case Code::clientKilled:
        return QStringLiteral("This version is no longer supported. Please update.");
    case Code::requiresUpgrade:
        return QStringLiteral("Please update to version ") + detail + QStringLiteral(" or later.");
    case Code::dpopUnavailable:
        return QStringLiteral("Device security key unavailable: ") + detail;
    case Code::notSignedIn:
        return QStringLiteral("Sign in to continue.");
    case Code::sessionExpired:
        return QStringLiteral("Your session expired. Please sign in again.");
    case Code::networkUnavailable:
        return QStringLiteral("Can't reach the network. Try again.");
    case Code::authorizationCancelled:
        return QStringLiteral("Sign-in was cancelled.");
    }
    // Reached only for a value outside the listed codes, since every enumerator returns above.
    return {};
}

bool VeldaneError::operator==(const VeldaneError& other) const {
    // m_what is left out because it is only a cache filled by what().
    return m_code == other.m_code && m_status == other.m_status && m_detail == other.m_detail &&
           m_replacement == other.m_replacement;
}

const char* VeldaneError::what() const noexcept {
    try {
        // The returned pointer points into m_what, so it stays valid until the next what() call on
        // this error or its destruction.
        m_what = description().toStdString();
    } catch (...) {
        // A failure while building the text, such as a failed allocation, falls back to a fixed
        // string, since what() must not throw.
        return "account error";
    }
    return m_what.c_str();
}
