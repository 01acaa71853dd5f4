#include "Platform/SecretStore.h"

#include "Platform/MemorySecretStore.h"

namespace {

std::unique_ptr<SecretStore>& slot() {
    static std::unique_ptr<SecretStore> store;
    return store;
}

} // namespace

SecretStore& SecretStore::standard() {
    auto& store = slot();
    if (!store) {
        // Until the keyring backend exists, nothing outlives the run.
        store = std::make_unique<MemorySecretStore>();
    }
    return *store;
}

std::unique_ptr<SecretStore> SecretStore::setStandard(std::unique_ptr<SecretStore> store) {
    std::swap(slot(), store);
    return store;
}
