/*
 * Keeps the settings store in a function-local static. The file-backed store is created lazily on
 * first use, unless setStandard installed another first. Swapping hands the previous store back to
 * the caller, who then owns it.
 */
#include "Utilities/UserDefaults.h"

#include "Platform/FileSettingsStore.h"

namespace {

std::unique_ptr<SettingsStore>& slot()
{
    static std::unique_ptr<SettingsStore> store;
    return store;
}

} // namespace

SettingsStore& UserDefaults::standard()
{
    auto& store = slot();
    if (!store) {
        store = std::make_unique<FileSettingsStore>();
    }
    return *store;
}

std::unique_ptr<SettingsStore> UserDefaults::setStandard(std::unique_ptr<SettingsStore> store)
{
    std::swap(slot(), store);
    return store;
}
