#pragma once

#include "Platform/SettingsStore.h"

#include <QMutex>
#include <QVariantMap>

// Settings that live only in memory: for tests and for runs that must not touch the user's
// stored settings (the recording self test). Usable from any thread, like the file store.
class MemorySettingsStore final : public SettingsStore {
public:
    MemorySettingsStore() = default;
    explicit MemorySettingsStore(QVariantMap values)
        : m_values(std::move(values))
    {
    }

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    QStringList keys() const override;

    // Every write and removal in order, as "set KEY" or "remove KEY"; lets tests see rewrites of
    // an unchanged value.
    QStringList writes() const;

private:
    mutable QMutex m_lock;
    QVariantMap m_values;
    QStringList m_writes;
};
