#include "Services/RecordingAnalyticsClient.h"

void RecordingAnalyticsClient::capture(const QString& event, const QVariantMap& properties)
{
    QMutexLocker locker(&m_lock);
    m_events.append({event, properties});
}

void RecordingAnalyticsClient::identify(const QString& distinctId)
{
    QMutexLocker locker(&m_lock);
    m_identities.append(distinctId);
}

void RecordingAnalyticsClient::reset()
{
    QMutexLocker locker(&m_lock);
    ++m_resets;
}

QList<RecordingAnalyticsClient::Event> RecordingAnalyticsClient::events() const
{
    QMutexLocker locker(&m_lock);
    return m_events;
}

QStringList RecordingAnalyticsClient::eventNames() const
{
    QMutexLocker locker(&m_lock);
    QStringList names;
    for (const auto& event : m_events) {
        names.append(event.name);
    }
    return names;
}

QStringList RecordingAnalyticsClient::identities() const
{
    QMutexLocker locker(&m_lock);
    return m_identities;
}

int RecordingAnalyticsClient::resets() const
{
    QMutexLocker locker(&m_lock);
    return m_resets;
}
