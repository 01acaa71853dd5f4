#pragma once

#include <QString>
#include <QVariantMap>

// The usage-analytics client behind the facade: capture, identify, reset. Implementations: one
// that drops everything (no project key configured), one that records (tests), and the HTTP
// client.
class AnalyticsClient {
public:
    virtual ~AnalyticsClient() = default;
    virtual void capture(const QString& event, const QVariantMap& properties) = 0;
    virtual void identify(const QString& distinctId) = 0;
    virtual void reset() = 0;
};

class NullAnalyticsClient final : public AnalyticsClient {
public:
    void capture(const QString&, const QVariantMap&) override {}
    void identify(const QString&) override {}
    void reset() override {}
};
