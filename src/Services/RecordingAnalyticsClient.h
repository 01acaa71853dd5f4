/*
 * Declares a test double for AnalyticsClient that stores every call instead of sending it
 * anywhere; the accessors after the overrides hand tests what it stored.
 */
#pragma once

#include "Services/AnalyticsClient.h"

#include <QList>
#include <QMutex>
#include <QStringList>

// Keeps every call it gets, so tests can read which events left the facade.
class RecordingAnalyticsClient final : public AnalyticsClient {
public:
    struct Event {
        QString name;
        QVariantMap properties;
    };

    void setup(const AnalyticsConfiguration& configuration) override;
    void capture(const QString& event, const QVariantMap& properties) override;
    void identify(const QString& distinctId) override;
    void reset() override;
    void close(std::chrono::milliseconds wait) override;

    QList<AnalyticsConfiguration> setups() const;
    QList<Event> events() const;
    QStringList eventNames() const;
    QStringList identities() const;
    int resets() const;
    int closes() const;

private:
    // Mutable so the const readers can lock it too; it guards every field below.
    mutable QMutex m_lock;
    QList<AnalyticsConfiguration> m_setups;
    QList<Event> m_events;
    QStringList m_identities;
    int m_resets = 0;
    int m_closes = 0;
};
