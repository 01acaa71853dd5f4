#pragma once

#include <QDateTime>
#include <QJsonValue>
#include <QString>

// One screenshot of the user's cloud library, as the product API lists it. Only the id is
// required; every other field that is missing, null or of another type takes its default.
struct CloudScreenshot {
    QString id;
    QString fileName = QStringLiteral("Screenshot");
    qint64 width = 0;  // pixels
    qint64 height = 0; // pixels
    QString format = QStringLiteral("png");
    // Milliseconds since 1970-01-01 00:00 UTC.
    qint64 capturedAt = 0;
    // Milliseconds since 1970; the capture time when the answer has none.
    qint64 updatedAt = 0;

    // Changes when the image is replaced, so a cached thumbnail of the old image is not reused.
    QString cacheKey() const;
    QDateTime capturedDate() const;

    // Throws CloudDecodingError when the value is not an object with a string "id".
    static CloudScreenshot fromJson(const QJsonValue& value);

    bool operator==(const CloudScreenshot&) const = default;
};
