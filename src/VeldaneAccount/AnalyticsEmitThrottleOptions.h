#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// How hard the analytics emit throttle holds back events.
struct AnalyticsEmitThrottleOptions {
    // Seconds a key blocks repeats after an allowed event.
    double coalesceWindow = 0;
    // Bucket capacity and starting fill, in tokens.
    double budgetMax = 0;
    // Seconds per token added back.
    double budgetRefill = 0;
    // Property keys that tell two events of one name apart, in the order they enter the key.
    QStringList coalesceDiscriminators;
    // Event names that always pass.
    QSet<QString> neverDropEvents;

    // A burst of 200, then about one event every 0.3 s, and at most one per key per minute.
    static AnalyticsEmitThrottleOptions production();
};
