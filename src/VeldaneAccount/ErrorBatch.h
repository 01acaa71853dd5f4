#pragma once

#include "VeldaneAccount/CoalescedEvent.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The body of one upload of error events.
struct ErrorBatch {
    int schemaVersion = 1;
    QString batchId;
    QString dailyToken;
    QString appSlug;
    QString platform;
    QString appVersion;
    QString osVersion;
    QList<CoalescedEvent> events;

    // Compact JSON.
    QByteArray encoded() const;
};
