/*
 * Builds the message shown for each recognition failure code.
 */
#include "Services/OCRError.h"

QString OCRError::description() const
{
    switch (m_code) {
    case Code::recognitionFailed:
        return QStringLiteral("Text recognition failed: ") + m_underlying;
    case Code::invalidImage:
        return QStringLiteral("Could not read image data for text recognition.");
    }
    // Only for a value outside both codes.
    return {};
}
