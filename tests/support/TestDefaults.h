#pragma once

#include "Platform/MemorySettingsStore.h"
#include "Platform/SettingsStore.h"

// Swaps the process's user defaults (the store behind UserDefaults) for an in-memory store for the life of a test.
class ScopedMemoryDefaults {
public:
    explicit ScopedMemoryDefaults(QVariantMap values = {}) {
        auto store = std::make_unique<MemorySettingsStore>(std::move(values));
        m_store = store.get();
        m_previous = SettingsStore::setStandard(std::move(store));
    }
    ~ScopedMemoryDefaults() { SettingsStore::setStandard(std::move(m_previous)); }
    ScopedMemoryDefaults(const ScopedMemoryDefaults&) = delete;
    ScopedMemoryDefaults& operator=(const ScopedMemoryDefaults&) = delete;

    MemorySettingsStore& store() const { return *m_store; }

private:
    MemorySettingsStore* m_store = nullptr;
    std::unique_ptr<SettingsStore> m_previous;
};
