/*
 * Simulates a keyring in memory, with one mutex guarding every call. Each read, write and remove
 * first passes gate, which can report noAnswer, unavailable or locked before the items are
 * touched. keyOf joins service and account with a NUL character to form the hash key.
 */
#include "Platform/MemorySecretStore.h"

#include "Platform/KeyringPrompt.h"
#include "Platform/KeyringThreadCheck.h"

QString MemorySecretStore::keyOf(const QString& service, const QString& account)
{
    // A separator that cannot occur in either attribute keeps ("a|b", "c") and ("a", "b|c") apart.
    return service + QChar(0) + account;
}

SecretStore::Status MemorySecretStore::gate(Kind kind, const char* operation)
{
    // Every secret call is reported, even those the gate then turns away.
    if (kind == Kind::secret) {
        KeyringThreadCheck::noteCall(operation);
    }
    // notAnswering affects only secret calls, and it takes precedence over unavailable.
    if (notAnswering && kind == Kind::secret) {
        return Status::noAnswer;
    }
    if (unavailable) {
        return Status::unavailable;
    }
    // A call on the main thread never prompts. Each prompt taken adds one to the count and unlocks
    // the store unless unlockOnPrompt is false.
    if (locked && !KeyringThreadCheck::isMainThread() && KeyringPrompt::takeCurrent()) {
        ++m_promptsShown;
        locked = !unlockOnPrompt;
    }
    return locked ? Status::locked : Status::ok;
}

SecretStore::ReadResult MemorySecretStore::read(const QString& service, const QString& account, Kind kind)
{
    QMutexLocker locker(&m_lock);
    if (const Status status = gate(kind, "read"); status != Status::ok) {
        return {status, {}};
    }
    const auto it = m_items.constFind(keyOf(service, account));
    if (it == m_items.constEnd()) {
        return {Status::notFound, {}};
    }
    return {Status::ok, *it};
}

SecretStore::Status MemorySecretStore::write(const QString& service, const QString& account,
                                             const QByteArray& value, Kind kind)
{
    QMutexLocker locker(&m_lock);
    if (const Status status = gate(kind, "write"); status != Status::ok) {
        return status;
    }
    // Checked after the gate, so a locked store reports locked rather than failed.
    if (failWrites) {
        return Status::failed;
    }
    m_items.insert(keyOf(service, account), value);
    return Status::ok;
}

SecretStore::Status MemorySecretStore::remove(const QString& service, const QString& account, Kind kind)
{
    QMutexLocker locker(&m_lock);
    if (const Status status = gate(kind, "remove"); status != Status::ok) {
        return status;
    }
    // Removing a missing item still returns ok.
    m_items.remove(keyOf(service, account));
    return Status::ok;
}

int MemorySecretStore::itemCount() const
{
    QMutexLocker locker(&m_lock);
    return static_cast<int>(m_items.size());
}

int MemorySecretStore::promptsShown() const
{
    QMutexLocker locker(&m_lock);
    return m_promptsShown;
}
