/*
 * Gives a sign-in prompt for signedOut and one out-of-reach sentence for server and transport
 * errors.
 */
#include "Services/CloudLibraryError.h"

QString CloudLibraryError::description() const
{
    if (m_code == Code::signedOut) {
        return QStringLiteral("Sign in to see your cloud library.");
    }
    return QStringLiteral("Couldn't reach your cloud library right now.");
}
