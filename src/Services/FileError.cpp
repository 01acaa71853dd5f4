#include "Services/FileError.h"

QString FileError::description() const
{
    switch (m_code) {
    case Code::couldNotCreateDestination:
        return QStringLiteral("Could not create image file.");
    case Code::writeFailed:
        return QStringLiteral("Failed to write image to disk.");
    }
    return {};
}
