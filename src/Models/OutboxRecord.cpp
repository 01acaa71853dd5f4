/*
 * Converts an upload-queue record to and from JSON. fromJson returns none for anything without a
 * string captureId and filePath. It reads every other field through a FieldReader, which puts
 * defaults in place of unusable values. The reader also notes whether the input differs from what
 * toJson would write back, and reports this through the repaired flag. Dates are stored as seconds
 * since 2001-01-01 UTC and converted with a fixed millisecond offset in both directions.
 */
#include "Models/OutboxRecord.h"

#include <QFileInfo>
#include <QJsonValue>
#include <QSet>

#include <cmath>

namespace {

// The dates of the queue file count from 2001-01-01 00:00 UTC.
constexpr qint64 kReferenceEpochMs = 978307200000LL;

// Reads one record, noting every key whose value had to be replaced by its default or that would be
// dropped when the record is written again: a mended record is no longer what the file said.
class FieldReader {
public:
    explicit FieldReader(const QJsonObject& object)
        : m_object(object)
    {
        // Must list exactly the keys toJson can write. A key written there but missing here would
        // mark every record as repaired.
        static const QSet<QString> known = {
            QStringLiteral("captureId"),    QStringLiteral("filePath"), QStringLiteral("fileName"),
            QStringLiteral("format"),       QStringLiteral("width"),    QStringLiteral("height"),
            QStringLiteral("capturedAt"),   QStringLiteral("deviceId"), QStringLiteral("captureMode"),
            QStringLiteral("state"),        QStringLiteral("attempts"), QStringLiteral("lastError"),
            QStringLiteral("nextAttemptAt")};
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!known.contains(it.key())) {
                m_repaired = true;
            }
        }
    }

    bool repaired() const { return m_repaired; }

    QString string(const char* key, const QString& fallback)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isString()) {
            return value.toString();
        }
        // A JSON null or a number here counts as a repair, while an absent key does not.
        noteUnusable(value);
        return fallback;
    }

    std::optional<QString> optionalString(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isString()) {
            return value.toString();
        }
        // An explicit null lastError reads as none and marks a repair, because toJson then leaves
        // the key out.
        noteUnusable(value);
        return std::nullopt;
    }

    // Whole numbers only: 3.5 or a number past the 64-bit range is the wrong type.
    qint64 integer(const char* key, qint64 fallback)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        const double number = value.toDouble();
        // The ±9.2e18 bounds sit just inside qint64's ±9.22e18, so the cast below cannot overflow.
        // 1e19 takes the fallback.
        if (!value.isDouble() || !std::isfinite(number) || std::trunc(number) != number || number < -9.2e18 ||
            number > 9.2e18) {
            noteUnusable(value);
            return fallback;
        }
        return qint64(number);
    }

    OutboxState state()
    {
        const QJsonValue value = m_object.value(QLatin1String("state"));
        // An unknown string such as "queued", or any non-string, falls back to pending and marks a
        // repair.
        if (const auto state = outboxStateFromRawValue(value.toString()); state && value.isString()) {
            return *state;
        }
        noteUnusable(value);
        return OutboxState::pending;
    }

    std::optional<QDateTime> date(const char* key)
    {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isDouble() && std::isfinite(value.toDouble())) {
            // Example: 1.5 becomes 1500 ms plus 978307200000, which is 2001-01-01 00:00:01.500
            // UTC. Rounding keeps whole milliseconds, so 0.0006 s becomes 1 ms.
            const double ms = std::round(value.toDouble() * 1000.0) + double(kReferenceEpochMs);
            // Anything past ±8e15 ms, about 250,000 years either side of 1970, counts as unusable.
            if (std::abs(ms) < 8.0e15) {
                return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
            }
        }
        noteUnusable(value);
        return std::nullopt;
    }

private:
    // An absent key is not mended: it means the default.
    void noteUnusable(const QJsonValue& value)
    {
        if (!value.isUndefined()) {
            m_repaired = true;
        }
    }

    // Held by reference, so the reader must not outlive the object passed in; fromJson keeps that
    // object on its stack.
    const QJsonObject& m_object;
    bool m_repaired = false;
};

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

std::optional<OutboxRecord> OutboxRecord::fromJson(const QJsonValue& value, bool* repaired)
{
    // Non-objects and records without both identity strings return none and leave *repaired as it
    // was.
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue captureId = object.value(QLatin1String("captureId"));
    const QJsonValue filePath = object.value(QLatin1String("filePath"));
    if (!captureId.isString() || !filePath.isString()) {
        return std::nullopt;
    }

    FieldReader fields(object);
    OutboxRecord record;
    record.captureId = captureId.toString();
    record.filePath = filePath.toString();
    // A missing fileName comes from the path's last component, so /a/b/shot.png gives shot.png.
    record.fileName = fields.string("fileName", QFileInfo(record.filePath).fileName());
    // Falls back to the member's own default, png.
    record.format = fields.string("format", record.format);
    record.width = fields.integer("width", 0);
    record.height = fields.integer("height", 0);
    // Unlike nextAttemptAt, capturedAt is read as plain milliseconds since 1970, with no 2001
    // offset.
    record.capturedAt = fields.integer("capturedAt", 0);
    record.deviceId = fields.string("deviceId", QString());
    record.captureMode = fields.string("captureMode", record.captureMode);
    record.state = fields.state();
    record.attempts = fields.integer("attempts", 0);
    record.lastError = fields.optionalString("lastError");
    record.nextAttemptAt = fields.date("nextAttemptAt");
    // Set only after every field has been read, so it covers all of them.
    if (repaired) {
        *repaired = fields.repaired();
    }
    return record;
}
