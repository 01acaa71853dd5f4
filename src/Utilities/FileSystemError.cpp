/*
 * The user-facing description is the system's own message for the stored error code.
 */
#include "Utilities/FileSystemError.h"

QString FileSystemError::description() const
{
    return QString::fromStdString(m_code.message());
}
