#include "Platform/MemorySettingsStore.h"

void MemorySettingsStore::setValue(const QString& key, const QVariant& value)
{
    m_values.insert(key, value);
    m_writes.append(QStringLiteral("set ") + key);
}

void MemorySettingsStore::remove(const QString& key)
{
    m_values.remove(key);
    m_writes.append(QStringLiteral("remove ") + key);
}
