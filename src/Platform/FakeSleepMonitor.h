#pragma once

#include "Platform/SleepMonitor.h"

// Wakes when a test says so.
class FakeSleepMonitor final : public SleepMonitor {
    Q_OBJECT
public:
    using SleepMonitor::SleepMonitor;

    void simulateWake() { Q_EMIT didWake(); }
};
