/*
 * Records each AnalyticsClient call under one mutex, so a test on another thread can read back the
 * setup configurations, the captured events with their properties, the identified ids, and the
 * counts of resets and closes. The readers return their lists by value while the lock is held, so
 * a list a test holds does not change as later calls arrive.
 */
#include "Services/RecordingAnalyticsClient.h"

void RecordingAnalyticsClient::setup(const AnalyticsConfiguration& configuration)
{
    QMutexLocker locker(&m_lock);
    m_setups.append(configuration);
}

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

// The wait is ignored; only the call is counted.
void RecordingAnalyticsClient::close(std::chrono::milliseconds)
{
    QMutexLocker locker(&m_lock);
    ++m_closes;
}

QList<AnalyticsConfiguration> RecordingAnalyticsClient::setups() const
{
    QMutexLocker locker(&m_lock);
    return m_setups;
}

QList<RecordingAnalyticsClient::Event> RecordingAnalyticsClient::events() const
{
    QMutexLocker locker(&m_lock);
    return m_events;
}

// Built under the lock, so the names match one moment of m_events, in capture order.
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

int RecordingAnalyticsClient::closes() const
{
    QMutexLocker locker(&m_lock);
    return m_closes;
}
