#include "Platform/MemorySecretStore.h"

QString MemorySecretStore::keyOf(const QString& service, const QString& account) {
    // A separator that cannot occur in either attribute keeps ("a|b", "c") and ("a", "b|c") apart.
    return service + QChar(0) + account;
}

SecretStore::ReadResult MemorySecretStore::read(const QString& service, const QString& account, Kind) {
    QMutexLocker locker(&m_lock);
    if (unavailable || locked) {
        return {unavailable ? Status::unavailable : Status::locked, {}};
    }
    const auto it = m_items.constFind(keyOf(service, account));
    if (it == m_items.constEnd()) {
        return {Status::notFound, {}};
    }
    return {Status::ok, *it};
}

SecretStore::Status MemorySecretStore::write(const QString& service, const QString& account,
                                             const QByteArray& value, Kind) {
    QMutexLocker locker(&m_lock);
    if (unavailable || locked) {
        return unavailable ? Status::unavailable : Status::locked;
    }
    if (failWrites) {
        return Status::failed;
    }
    m_items.insert(keyOf(service, account), value);
    return Status::ok;
}

SecretStore::Status MemorySecretStore::remove(const QString& service, const QString& account, Kind) {
    QMutexLocker locker(&m_lock);
    if (unavailable || locked) {
        return unavailable ? Status::unavailable : Status::locked;
    }
    m_items.remove(keyOf(service, account));
    return Status::ok;
}

int MemorySecretStore::itemCount() const {
    QMutexLocker locker(&m_lock);
    return static_cast<int>(m_items.size());
}

void MemorySecretStore::allowPromptOnce()
{
    QMutexLocker locker(&m_lock);
    ++m_promptsAllowed;
}

int MemorySecretStore::promptsAllowed() const
{
    QMutexLocker locker(&m_lock);
    return m_promptsAllowed;
}
