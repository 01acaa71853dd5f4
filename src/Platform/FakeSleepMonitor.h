#pragma once

#include "Platform/SleepMonitor.h"

// Sleeps and wakes when a test says so.
class FakeSleepMonitor final : public SleepMonitor {
    Q_OBJECT
public:
    using SleepMonitor::SleepMonitor;

    void simulateSleep() { Q_EMIT willSleep(); }
    void simulateWake() { Q_EMIT didWake(); }
};
