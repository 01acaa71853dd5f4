#pragma once

#include "Platform/NetworkPathMonitor.h"

// Path updates as a test sends them.
class FakeNetworkPathMonitor final : public NetworkPathMonitor {
    Q_OBJECT
public:
    using NetworkPathMonitor::NetworkPathMonitor;

    void start() override { ++starts; }
    void send(bool satisfied) { Q_EMIT pathUpdated(satisfied); }

    int starts = 0;
};
