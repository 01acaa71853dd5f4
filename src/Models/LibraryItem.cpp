#include "Models/LibraryItem.h"

#include <QFileInfo>
#include <QTimeZone>

QString LibraryItem::caption(const QLocale& locale) const
{
    // Decimal units, as file managers on Linux show sizes.
    return locale.toString(modifiedAt.toLocalTime(), QLocale::ShortFormat) + QStringLiteral(" · ") +
           locale.formattedDataSize(sizeBytes, 1, QLocale::DataSizeSIFormat);
}

QString LibraryItem::cacheKey() const
{
    const double seconds = double(modifiedAt.toMSecsSinceEpoch()) / 1000.0;
    return url.path() + QLatin1Char('|') + QString::number(seconds, 'f', 3) + QLatin1Char('|') +
           QString::number(sizeBytes);
}

LibraryItem LibraryItem::fromFileInfo(const QFileInfo& info)
{
    LibraryItem item;
    item.url = QUrl::fromLocalFile(info.absoluteFilePath());
    item.name = info.fileName();
    const bool readable = info.exists();
    const QDateTime modified = readable ? info.lastModified() : QDateTime();
    item.modifiedAt = modified.isValid() ? modified : distantPast();
    item.sizeBytes = readable ? info.size() : 0;
    return item;
}

QDateTime LibraryItem::distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), QTimeZone::utc());
}
