/*
 * Stores settings in a mutex-guarded map and logs every set and remove. The log includes rewrites
 * of the same value and removals of keys that were never set.
 */
#include "Platform/MemorySettingsStore.h"

QVariant MemorySettingsStore::value(const QString& key) const
{
    QMutexLocker locker(&m_lock);
    return m_values.value(key);
}

void MemorySettingsStore::setValue(const QString& key, const QVariant& value)
{
    QMutexLocker locker(&m_lock);
    m_values.insert(key, value);
    m_writes.append(QStringLiteral("set ") + key);
}

void MemorySettingsStore::remove(const QString& key)
{
    QMutexLocker locker(&m_lock);
    m_values.remove(key);
    m_writes.append(QStringLiteral("remove ") + key);
}

QStringList MemorySettingsStore::keys() const
{
    QMutexLocker locker(&m_lock);
    return m_values.keys();
}

QStringList MemorySettingsStore::writes() const
{
    QMutexLocker locker(&m_lock);
    return m_writes;
}
