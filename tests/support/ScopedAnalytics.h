#pragma once

#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"

#include <memory>

// Records every call made to the facade for the life of a test, where it enters: events under
// the name they would be sent with and with the caller's properties, before the throttle (which
// rightly coalesces some), the opt-out or the project key decide whether anything leaves.
class ScopedAnalytics {
public:
    ScopedAnalytics() { m_previous = Analytics::setInputObserver(client); }
    ~ScopedAnalytics() { Analytics::setInputObserver(m_previous); }
    ScopedAnalytics(const ScopedAnalytics&) = delete;
    ScopedAnalytics& operator=(const ScopedAnalytics&) = delete;

    std::shared_ptr<RecordingAnalyticsClient> client = std::make_shared<RecordingAnalyticsClient>();

private:
    std::shared_ptr<AnalyticsClient> m_previous;
};
