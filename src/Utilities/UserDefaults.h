#pragma once

#include "Platform/SettingsStore.h"

#include <memory>

// The process's user defaults. Components that read a flag of their own (onboarding done,
// analytics opt-out, sync switch) read it here; the settings model reads and writes it too.
// Tests and the recording self test replace it with an in-memory store.
namespace UserDefaults {
SettingsStore& standard();
// Replaces the process's store; returns the previous one.
std::unique_ptr<SettingsStore> setStandard(std::unique_ptr<SettingsStore> store);
} // namespace UserDefaults
