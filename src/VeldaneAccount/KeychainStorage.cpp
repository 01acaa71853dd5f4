/*
 * Maps each storage operation onto one item of the secret store, under the service built from the
 * app slug. kindOf decides for every key whether it is stored as an identifier or as a secret.
 * Writes turn any status other than ok into a thrown keychain failure. Reads turn the status into
 * found, missing or unreadable. Deletes either ignore the outcome or report whether the item is
 * gone.
 */
#include "VeldaneAccount/KeychainStorage.h"

#include "Platform/SecretStore.h"
#include "VeldaneAccount/SessionRevocation.h"
#include "VeldaneAccount/VeldaneError.h"
#include "VeldaneAccount/VeldaneInstallMetrics.h"

namespace {

// Identifiers may live in an owner-only file when no keyring is reachable; everything else is
// a secret and stays in the keyring or in memory.
SecretStore::Kind kindOf(const QString& key)
{
    // Only these three keys are identifiers; every other key, including the session, is a secret.
    if (key == VeldaneInstallMetrics::Keys::installID() ||
        key == VeldaneInstallMetrics::Keys::firstOpenFired() || key == SessionRevocation::key()) {
        return SecretStore::Kind::identifier;
    }
    return SecretStore::Kind::secret;
}

} // namespace

KeychainStorage::KeychainStorage(const QString& appSlug, std::optional<QString> accessGroup,
                                 SecretStore* store)
    : m_service(QStringLiteral("com.veldane.account.") + appSlug)
    , m_accessGroup(std::move(accessGroup))
    , m_store(store)
{
}

SecretStore& KeychainStorage::store() const
{
    // The standard store is looked up at each call rather than kept, so a null store never becomes
    // a dangling pointer here.
    return m_store ? *m_store : SecretStore::standard();
}

void KeychainStorage::setData(const QByteArray& data, const QString& key)
{
    // A locked, unavailable or unanswering keyring surfaces as statusNotAvailable. Only failed, or
    // a status outside the listed ones, reaches statusWriteFailed.
    switch (store().write(m_service, key, data, kindOf(key))) {
    case SecretStore::Status::ok:
        return;
    case SecretStore::Status::notFound:
        throw VeldaneError::keychainFailure(statusItemNotFound);
    case SecretStore::Status::unavailable:
    case SecretStore::Status::locked:
    case SecretStore::Status::noAnswer:
        throw VeldaneError::keychainFailure(statusNotAvailable);
    case SecretStore::Status::failed:
        break;
    }
    throw VeldaneError::keychainFailure(statusWriteFailed);
}

std::optional<QByteArray> KeychainStorage::getData(const QString& key)
{
    ReadResult result = readData(key);
    if (result.status != ReadResult::Status::found) {
        // Missing and unreadable both become an empty result here. Callers that must tell them
        // apart use readData.
        return std::nullopt;
    }
    return std::move(result.bytes);
}

VeldaneAccountDataStorage::ReadResult KeychainStorage::readData(const QString& key)
{
    SecretStore::ReadResult result = store().read(m_service, key, kindOf(key));
    switch (result.status) {
    case SecretStore::Status::ok:
        return {ReadResult::Status::found, std::move(result.value)};
    case SecretStore::Status::notFound:
        return {ReadResult::Status::missing, {}};
    default:
        return {ReadResult::Status::unreadable, {}};
    }
}

void KeychainStorage::deleteData(const QString& key)
{
    // The remove status is dropped. tryDeleteData keeps it and also counts notFound as success,
    // since the item is absent either way.
    store().remove(m_service, key, kindOf(key));
}

bool KeychainStorage::tryDeleteData(const QString& key)
{
    const SecretStore::Status status = store().remove(m_service, key, kindOf(key));
    return status == SecretStore::Status::ok || status == SecretStore::Status::notFound;
}

bool KeychainStorage::keepsAcrossRuns(const QString& key)
{
    return store().keepsAcrossRuns(m_service, key, kindOf(key));
}
