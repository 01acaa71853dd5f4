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

    void capture(const QString& event, const QVariantMap& properties) override;
    void identify(const QString& distinctId) override;
    void reset() override;

    QList<Event> events() const;
    QStringList eventNames() const;
    QStringList identities() const;
    int resets() const;

private:
    mutable QMutex m_lock;
    QList<Event> m_events;
    QStringList m_identities;
    int m_resets = 0;
};
