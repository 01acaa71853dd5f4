#include "Platform/SecretStore.h"

#include "Platform/FallbackSecretStore.h"
#include "Platform/FileSecretStore.h"
#include "Platform/MemorySecretStore.h"
#include "Platform/SecretServiceStore.h"

#include <QMutex>

namespace {

std::unique_ptr<SecretStore>& slot() {
    // Never destroyed: a keyring call that outlives the quit's wait for it (see close()) may still
    // be inside the store while the process's statics go.
    static auto* const store = new std::unique_ptr<SecretStore>;
    return *store;
}

QBasicMutex& slotLock()
{
    // Trivially destroyed, like the slot: usable to the end.
    static QBasicMutex mutex;
    return mutex;
}

} // namespace

SecretStore& SecretStore::standard() {
    // Background sync tasks ask for the device identifier too.
    QMutexLocker locker(&slotLock());
    auto& store = slot();
    if (!store) {
        store = std::make_unique<FallbackSecretStore>(std::make_unique<SecretServiceStore>(),
                                                      std::make_unique<MemorySecretStore>(),
                                                      std::make_unique<FileSecretStore>());
    }
    return *store;
}

std::unique_ptr<SecretStore> SecretStore::setStandard(std::unique_ptr<SecretStore> store) {
    QMutexLocker locker(&slotLock());
    std::swap(slot(), store);
    return store;
}
