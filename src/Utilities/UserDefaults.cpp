#include "Utilities/UserDefaults.h"

SettingsStore& UserDefaults::standard()
{
    return SettingsStore::standard();
}

std::unique_ptr<SettingsStore> UserDefaults::setStandard(std::unique_ptr<SettingsStore> store)
{
    return SettingsStore::setStandard(std::move(store));
}
