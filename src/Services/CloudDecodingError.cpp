/*
 * Builds the sentence from a fixed prefix, the stored problem and a full stop.
 */
#include "Services/CloudDecodingError.h"

QString CloudDecodingError::description() const
{
    return QStringLiteral("The server's answer couldn't be read: ") + m_problem + QLatin1Char('.');
}
