/*
 * Decodes a page response body into screenshots and an optional cursor, throwing on any shape it
 * does not accept.
 */
#include "Models/CloudScreenshotPage.h"

#include "Services/CloudDecodingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

CloudScreenshotPage CloudScreenshotPage::decode(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    // Invalid JSON and a valid top-level array are rejected alike.
    if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
        throw CloudDecodingError(QStringLiteral("the answer is not a JSON object"));
    }
    const QJsonObject object = document.object();
    const QJsonValue screenshots = object.value(QLatin1String("screenshots"));
    if (!screenshots.isArray()) {
        throw CloudDecodingError(QStringLiteral("\"screenshots\" is missing or not a list"));
    }
    CloudScreenshotPage page;
    for (const QJsonValue& value : screenshots.toArray()) {
        // One screenshot that fails to decode rejects the whole page.
        page.screenshots.append(CloudScreenshot::fromJson(value));
    }
    const QJsonValue cursor = object.value(QLatin1String("cursor"));
    // A string cursor is kept even when empty; null or missing leaves none, and a number such as 5
    // throws.
    if (cursor.isString()) {
        page.cursor = cursor.toString();
    } else if (!cursor.isUndefined() && !cursor.isNull()) {
        throw CloudDecodingError(QStringLiteral("\"cursor\" is not a string"));
    }
    return page;
}
