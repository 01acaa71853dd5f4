#pragma once

#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "VeldaneAccount/AnalyticsEmitThrottle.h"

#include <memory>

// Records every event the facade sends for the life of a test. The emit throttle is swapped for
// one that never coalesces, so a test that sends one event twice sees it twice.
class ScopedAnalytics {
public:
    ScopedAnalytics()
    {
        m_previousClient = Analytics::setClient(client);
        AnalyticsEmitThrottleOptions options = AnalyticsEmitThrottleOptions::production();
        options.coalesceWindow = 0;
        options.budgetMax = 1e9;
        m_previousThrottle = Analytics::setEmitThrottle(std::make_shared<AnalyticsEmitThrottle>(options));
    }
    ~ScopedAnalytics()
    {
        Analytics::setClient(m_previousClient);
        Analytics::setEmitThrottle(m_previousThrottle);
    }
    ScopedAnalytics(const ScopedAnalytics&) = delete;
    ScopedAnalytics& operator=(const ScopedAnalytics&) = delete;

    std::shared_ptr<RecordingAnalyticsClient> client = std::make_shared<RecordingAnalyticsClient>();

private:
    std::shared_ptr<AnalyticsClient> m_previousClient;
    std::shared_ptr<AnalyticsEmitThrottle> m_previousThrottle;
};
