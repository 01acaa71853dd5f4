/*
 * Builds the body of one upload: each event's toJson goes into the events array, beside the batch
 * id, daily token and the app and device fields, and the whole object is written as a single
 * compact JSON document.
 */
#include "VeldaneAccount/ErrorBatch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray ErrorBatch::encoded() const
{
    QJsonArray encodedEvents;
    for (const CoalescedEvent& event : events) {
        encodedEvents.append(event.toJson());
    }
    const QJsonObject object{
        {QStringLiteral("schema_version"), schemaVersion},
        {QStringLiteral("batch_id"), batchId},
        {QStringLiteral("daily_token"), dailyToken},
        {QStringLiteral("app_slug"), appSlug},
        {QStringLiteral("platform"), platform},
        {QStringLiteral("app_version"), appVersion},
        {QStringLiteral("os_version"), osVersion},
        {QStringLiteral("events"), encodedEvents},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}
