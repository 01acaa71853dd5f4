/*
 * Holds a failure code together with the file's name and the system's reason. description() picks
 * a sentence by code and fills in both; a code outside the switch yields an empty string.
 */
#include "Utilities/StoreFileError.h"

StoreFileError::StoreFileError(Code code, QString fileName, QString reason)
    : m_code(code)
    , m_fileName(std::move(fileName))
    , m_reason(std::move(reason))
{
}

QString StoreFileError::description() const
{
    switch (m_code) {
    case Code::setAsideFailed:
        return QStringLiteral("Could not set aside the unreadable file %1: %2").arg(m_fileName, m_reason);
    case Code::writeFailed:
        return QStringLiteral("Could not write %1: %2").arg(m_fileName, m_reason);
    }
    return {};
}
