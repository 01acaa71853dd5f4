#pragma once

#include "Services/AnalyticsConfiguration.h"

#include <QString>
#include <QVariantMap>

#include <chrono>

// The usage-analytics client behind the facade: set-up, capture, identify, reset, and a last
// delivery at quit. Implementations: one that drops everything (no project key configured), one
// that records (tests), and the HTTP client.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    // On the main thread; may be called again with a fresh configuration.
    virtual void setup(const AnalyticsConfiguration& configuration) = 0;
    // Any thread.
    virtual void capture(const QString& event, const QVariantMap& properties) = 0;
    virtual void identify(const QString& distinctId) = 0;
    virtual void reset() = 0;
    // On the main thread, once, as the process quits: sends what waits, taking at most `wait`.
    virtual void close(std::chrono::milliseconds wait) = 0;
};

class NullAnalyticsClient final : public AnalyticsClient {
public:
    void setup(const AnalyticsConfiguration&) override {}
    void capture(const QString&, const QVariantMap&) override {}
    void identify(const QString&) override {}
    void reset() override {}
    void close(std::chrono::milliseconds) override {}
};
