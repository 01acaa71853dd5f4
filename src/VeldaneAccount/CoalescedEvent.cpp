/*
 * Turns one coalesced event into its JSON object for an error batch. The members every event has
 * are written at once, and each optional one is added only when the entry holds it.
 * ErrorBatch::encoded calls this for every event in its list.
 */
#include "VeldaneAccount/CoalescedEvent.h"

#include "VeldaneAccount/Internal/DateFormats.h"

#include <QJsonArray>

QJsonObject CoalescedEvent::toJson() const
{
    // The client event id is the only member not taken from the entry; count, flags and both times
    // come straight from it.
    QJsonObject object{
        {QStringLiteral("client_event_id"), clientEventId},
        {QStringLiteral("severity"), entry.severity},
        {QStringLiteral("category"), entry.category},
        {QStringLiteral("fingerprint"), entry.fingerprint},
        {QStringLiteral("message_template"), entry.messageTemplate},
        {QStringLiteral("count"), entry.count},
        {QStringLiteral("first_seen"), DateFormats::formatInternetDateTime(entry.firstSeen)},
        {QStringLiteral("last_seen"), DateFormats::formatInternetDateTime(entry.lastSeen)},
        {QStringLiteral("signed_in"), entry.signedIn},
        {QStringLiteral("online"), entry.online},
    };
    if (entry.specId) {
        object.insert(QStringLiteral("spec_id"), *entry.specId);
    }
    if (entry.exceptionType) {
        object.insert(QStringLiteral("exception_type"), *entry.exceptionType);
    }
    if (entry.topFrames) {
        // Frames are written as the entry stores them, with no further cut here.
        object.insert(QStringLiteral("top_frames"), QJsonArray::fromStringList(*entry.topFrames));
    }
    if (entry.frameDigest) {
        object.insert(QStringLiteral("frame_digest"), *entry.frameDigest);
    }
    if (entry.breadcrumbs) {
        QJsonArray breadcrumbs;
        // Each breadcrumb becomes its own four-member object, in list order.
        for (const BreadcrumbEntry& breadcrumb : *entry.breadcrumbs) {
            breadcrumbs.append(breadcrumb.toJson());
        }
        object.insert(QStringLiteral("breadcrumbs"), breadcrumbs);
    }
    if (entry.sessionUptimeSeconds) {
        object.insert(QStringLiteral("session_uptime_seconds"), *entry.sessionUptimeSeconds);
    }
    return object;
}
