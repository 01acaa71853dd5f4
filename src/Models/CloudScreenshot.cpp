/*
 * Decodes one cloud screenshot from JSON and derives its cache key and capture date; fromJson
 * starts from a default-built screenshot, so any field it cannot read keeps the struct's default.
 */
#include "Models/CloudScreenshot.h"

#include "Services/CloudDecodingError.h"
#include "Utilities/JsonNumbers.h"

#include <QJsonObject>
#include <QTimeZone>

QString CloudScreenshot::cacheKey() const
{
    // E.g. id "a1" with updatedAt 1700 gives "a1|1700".
    return id + QLatin1Char('|') + QString::number(updatedAt);
}

QDateTime CloudScreenshot::capturedDate() const
{
    // Counted from the epoch in UTC, so the result carries the UTC zone.
    return QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc()).addMSecs(capturedAt);
}

CloudScreenshot CloudScreenshot::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw CloudDecodingError(QStringLiteral("a screenshot is not an object"));
    }
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isString()) {
        throw CloudDecodingError(QStringLiteral("a screenshot has no \"id\""));
    }
    // A field that is not a string, null and missing included, keeps the given fallback.
    const auto text = [&](QLatin1String key, const QString& fallback) {
        const QJsonValue field = object.value(key);
        return field.isString() ? field.toString() : fallback;
    };
    const auto integer = [&](QLatin1String key) { return JsonNumbers::integer(object.value(key)); };

    CloudScreenshot screenshot;
    screenshot.id = id.toString();
    screenshot.fileName = text(QLatin1String("fileName"), screenshot.fileName);
    screenshot.width = integer(QLatin1String("width")).value_or(0);
    screenshot.height = integer(QLatin1String("height")).value_or(0);
    screenshot.format = text(QLatin1String("format"), screenshot.format);
    screenshot.capturedAt = integer(QLatin1String("capturedAt")).value_or(0);
    // Read after capturedAt so a missing updatedAt copies it; e.g. capturedAt 500 with no
    // updatedAt gives 500.
    screenshot.updatedAt = integer(QLatin1String("updatedAt")).value_or(screenshot.capturedAt);
    return screenshot;
}
