#pragma once

#include "VeldaneAccount/AnalyticsEmitThrottleOptions.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>

// Decides whether a usage event may go out: repeats of one event with the same distinguishing
// properties are coalesced within a window, and a token bucket caps the overall rate. Names
// starting with "$" and the never-drop events always pass. Shared by all threads.
class AnalyticsEmitThrottle {
public:
    using Clock = std::function<QDateTime()>;

    // The clock must be callable from any thread.
    explicit AnalyticsEmitThrottle(AnalyticsEmitThrottleOptions options, Clock clock = systemClock());

    bool allowEmit(const QString& name, const QVariantMap& properties = {});

    const AnalyticsEmitThrottleOptions& options() const { return m_options; }
    // How many keys the coalescing map holds now.
    qsizetype trackedKeyCount() const;
    static Clock systemClock();

private:
    QString coalesceKey(const QString& name, const QVariantMap& properties) const;
    static QString stringify(const QVariant& value);

    const AnalyticsEmitThrottleOptions m_options;
    const Clock m_clock;
    mutable QMutex m_lock;
    QHash<QString, QDateTime> m_lastEmitByKey;
    double m_budgetTokens;
    QDateTime m_budgetLastRefill;
};
