#include "Models/OutboxRecord.h"

#include <QFileInfo>
#include <QJsonValue>

#include <cmath>

namespace {

// The dates of the queue file count from 2001-01-01 00:00 UTC.
constexpr qint64 kReferenceEpochMs = 978307200000LL;

QString stringOr(const QJsonObject& object, const char* key, const QString& fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : fallback;
}

// Whole numbers only: 3.5 or a number past the 64-bit range is the wrong type.
qint64 integerOr(const QJsonObject& object, const char* key, qint64 fallback)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble()) {
        return fallback;
    }
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 || number > 9.2e18) {
        return fallback;
    }
    return qint64(number);
}

} // namespace

QJsonObject OutboxRecord::toJson() const
{
    QJsonObject object{
        {QStringLiteral("captureId"), captureId},
        {QStringLiteral("filePath"), filePath},
        {QStringLiteral("fileName"), fileName},
        {QStringLiteral("format"), format},
        {QStringLiteral("width"), width},
        {QStringLiteral("height"), height},
        {QStringLiteral("capturedAt"), capturedAt},
        {QStringLiteral("deviceId"), deviceId},
        {QStringLiteral("captureMode"), captureMode},
        {QStringLiteral("state"), rawValue(state)},
        {QStringLiteral("attempts"), attempts},
    };
    if (lastError) {
        object.insert(QStringLiteral("lastError"), *lastError);
    }
    if (nextAttemptAt) {
        object.insert(QStringLiteral("nextAttemptAt"),
                      double(nextAttemptAt->toMSecsSinceEpoch() - kReferenceEpochMs) / 1000.0);
    }
    return object;
}

std::optional<OutboxRecord> OutboxRecord::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue captureId = object.value(QLatin1String("captureId"));
    const QJsonValue filePath = object.value(QLatin1String("filePath"));
    if (!captureId.isString() || !filePath.isString()) {
        return std::nullopt;
    }

    OutboxRecord record;
    record.captureId = captureId.toString();
    record.filePath = filePath.toString();
    record.fileName = stringOr(object, "fileName", QFileInfo(record.filePath).fileName());
    record.format = stringOr(object, "format", record.format);
    record.width = integerOr(object, "width", 0);
    record.height = integerOr(object, "height", 0);
    record.capturedAt = integerOr(object, "capturedAt", 0);
    record.deviceId = stringOr(object, "deviceId", QString());
    record.captureMode = stringOr(object, "captureMode", record.captureMode);
    record.state =
        outboxStateFromRawValue(stringOr(object, "state", QString())).value_or(OutboxState::pending);
    record.attempts = integerOr(object, "attempts", 0);
    const QJsonValue lastError = object.value(QLatin1String("lastError"));
    if (lastError.isString()) {
        record.lastError = lastError.toString();
    }
    const QJsonValue nextAttemptAt = object.value(QLatin1String("nextAttemptAt"));
    if (nextAttemptAt.isDouble() && std::isfinite(nextAttemptAt.toDouble())) {
        const double ms = std::round(nextAttemptAt.toDouble() * 1000.0) + double(kReferenceEpochMs);
        if (std::abs(ms) < 8.0e15) {
            record.nextAttemptAt = QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
        }
    }
    return record;
}
