#pragma once

#include "VeldaneAccount/BreadcrumbEntry.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The occurrences of one fingerprint within one coalescing window of the error-report client.
// The first occurrence fixes what the entry says; later ones only count and refresh the context.
struct CoalescedEntry {
    QString fingerprint;
    QString severity;
    QString category;
    std::optional<QString> specId;
    QString messageTemplate;
    std::optional<QString> exceptionType;
    std::optional<QStringList> topFrames;
    std::optional<QString> frameDigest;
    QDateTime firstSeen;

    int count = 1;
    QDateTime lastSeen;
    bool signedIn = false;
    bool online = true;
    std::optional<int> sessionUptimeSeconds;
    std::optional<QList<BreadcrumbEntry>> breadcrumbs;

    bool operator==(const CoalescedEntry& other) const = default;
};
