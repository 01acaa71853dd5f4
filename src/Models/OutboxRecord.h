#pragma once

#include "Models/OutboxState.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One capture waiting in the upload queue. Its JSON keys are the field names.
struct OutboxRecord {
    QString captureId;
    // Standardized absolute path of the image file.
    QString filePath;
    QString fileName;
    // "png" or "jpeg".
    QString format = QStringLiteral("png");
    qint64 width = 0;  // 0: unknown
    qint64 height = 0; // 0: unknown
    // Milliseconds since 1970-01-01 00:00 UTC.
    qint64 capturedAt = 0;
    QString deviceId;
    // "capture" or "annotation".
    QString captureMode = QStringLiteral("capture");
    OutboxState state = OutboxState::pending;
    // Failed attempts so far.
    qint64 attempts = 0;
    std::optional<QString> lastError;
    // Earliest next attempt of a failed record.
    std::optional<QDateTime> nextAttemptAt;

    // Every key is written; lastError and nextAttemptAt only when they hold a value. Dates are
    // seconds since 2001-01-01 00:00 UTC.
    QJsonObject toJson() const;
    // None without a string captureId and filePath; any other key that is missing or of the
    // wrong type takes its default. `repaired` tells whether a value present in the record was
    // replaced by a default (a wrong type, an unknown state) or a key will be dropped (an unknown
    // one): the record as read differs from what it will be written as.
    static std::optional<OutboxRecord> fromJson(const QJsonValue& value, bool* repaired = nullptr);

    bool operator==(const OutboxRecord&) const = default;
};
