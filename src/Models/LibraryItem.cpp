/*
 * Builds library items from a path plus the time and size read for it, and derives each item's
 * caption and thumbnail cache key. fromFileInfo reads the file once and passes what it got to
 * fromFile. fromFile puts distantPast and zero in place of any value that could not be read.
 */
#include "Models/LibraryItem.h"

#include <QFileInfo>
#include <QTimeZone>

// The stored UTC time is turned into local time only here, for display, with one decimal in the
// size.
QString LibraryItem::caption(const QLocale& locale) const
{
    // Decimal units, as file managers on Linux show sizes.
    return locale.toString(modifiedAt.toLocalTime(), QLocale::ShortFormat) + QStringLiteral(" · ") +
           locale.formattedDataSize(sizeBytes, 1, QLocale::DataSizeSIFormat);
}

QString LibraryItem::cacheKey() const
{
    // Seconds with three decimals: 1700000000123 ms becomes "1700000000.123". Two writes a
    // millisecond apart therefore give different keys.
    const double seconds = double(modifiedAt.toMSecsSinceEpoch()) / 1000.0;
    return url.path() + QLatin1Char('|') + QString::number(seconds, 'f', 3) + QLatin1Char('|') +
           QString::number(sizeBytes);
}

LibraryItem LibraryItem::fromFile(const QString& path, std::optional<qint64> modifiedMsecs,
                                  std::optional<qint64> sizeBytes)
{
    LibraryItem item;
    item.url = QUrl::fromLocalFile(path);
    item.name = QFileInfo(path).fileName();
    // Kept in UTC: comparing lists of local times costs a time-zone lookup per item.
    item.modifiedAt =
        modifiedMsecs ? QDateTime::fromMSecsSinceEpoch(*modifiedMsecs, QTimeZone::utc()) : distantPast();
    item.sizeBytes = sizeBytes.value_or(0);
    return item;
}

LibraryItem LibraryItem::fromFileInfo(const QFileInfo& info)
{
    // A missing file gives an invalid time and no size, so its item gets distantPast and 0.
    const bool readable = info.exists();
    const QDateTime modified = readable ? info.lastModified() : QDateTime();
    return fromFile(info.absoluteFilePath(),
                    modified.isValid() ? std::optional(modified.toMSecsSinceEpoch()) : std::nullopt,
                    readable ? std::optional(info.size()) : std::nullopt);
}

QDateTime LibraryItem::distantPast()
{
    // Year 1 in UTC, earlier than any real modification time.
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}
