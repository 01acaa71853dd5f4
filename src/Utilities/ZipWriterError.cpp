/*
 * Turns each failure code into a fixed English sentence naming the classic-format limit that was
 * exceeded; a code outside the switch yields an empty string.
 */
#include "Utilities/ZipWriterError.h"

QString ZipWriterError::description() const
{
    switch (m_code) {
    case Code::nameTooLong:
        return QStringLiteral("An archive entry name is longer than 65535 bytes.");
    case Code::entryTooLarge:
        return QStringLiteral("An archive entry is 4 GiB or larger.");
    case Code::tooManyEntries:
        return QStringLiteral("An archive cannot hold more than 65535 entries.");
    case Code::archiveTooLarge:
        return QStringLiteral("The archive would be larger than 4 GiB.");
    }
    return {};
}
