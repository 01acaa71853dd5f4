#include "Platform/FallbackSecretStore.h"

#include "Platform/PlatformLog.h"

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> keyring,
                                         std::unique_ptr<SecretStore> memory,
                                         std::unique_ptr<SecretStore> identifierFiles)
    : m_keyring(std::move(keyring))
    , m_memory(std::move(memory))
    , m_identifierFiles(std::move(identifierFiles))
{
}

bool FallbackSecretStore::keyringInUse() const
{
    QMutexLocker locker(&m_lock);
    return !m_keyringUnavailable;
}

bool FallbackSecretStore::isUsingFallback() const
{
    return !keyringInUse();
}

void FallbackSecretStore::markKeyringUnavailable()
{
    QMutexLocker locker(&m_lock);
    m_keyringUnavailable = true;
}

void FallbackSecretStore::warnOnce()
{
    {
        QMutexLocker locker(&m_lock);
        if (m_warned) {
            return;
        }
        m_warned = true;
    }
    PlatformLog::warn(QStringLiteral("[SecretStore] No keyring available; %1").arg(rememberWarning()));
}

bool FallbackSecretStore::keepsAcrossRuns(const QString& service, const QString& account, Kind kind)
{
    return kind == Kind::identifier || !m_memory->read(service, account, kind).found();
}

SecretStore::ReadResult FallbackSecretStore::read(const QString& service, const QString& account, Kind kind)
{
    if (kind == Kind::identifier) {
        return m_identifierFiles->read(service, account, kind);
    }
    ReadResult kept = m_memory->read(service, account, kind);
    if (kept.found() || !keyringInUse()) {
        return kept;
    }
    ReadResult result = m_keyring->read(service, account, kind);
    if (result.status == Status::unavailable) {
        markKeyringUnavailable();
        return kept;
    }
    // A locked keyring is reported as such: the item may well be there, and a caller must not
    // take its absence for granted and replace it.
    return result;
}

SecretStore::Status FallbackSecretStore::write(const QString& service, const QString& account,
                                               const QByteArray& value, Kind kind)
{
    if (kind == Kind::identifier) {
        return m_identifierFiles->write(service, account, value, kind);
    }
    if (keyringInUse()) {
        const Status status = m_keyring->write(service, account, value, kind);
        if (status == Status::ok) {
            // The keyring has the newer value now; an older one kept in memory must not shadow it.
            m_memory->remove(service, account, kind);
            return status;
        }
        if (status == Status::failed || status == Status::notFound) {
            return status;
        }
        if (status == Status::unavailable) {
            markKeyringUnavailable();
        }
    }
    warnOnce();
    return m_memory->write(service, account, value, kind);
}

SecretStore::Status FallbackSecretStore::remove(const QString& service, const QString& account, Kind kind)
{
    if (kind == Kind::identifier) {
        return m_identifierFiles->remove(service, account, kind);
    }
    const Status kept = m_memory->remove(service, account, kind);
    if (!keyringInUse()) {
        return kept;
    }
    // Whatever the keyring answers but ok, its item may still be there: the caller must know.
    const Status status = m_keyring->remove(service, account, kind);
    if (status == Status::unavailable) {
        markKeyringUnavailable();
    }
    return status;
}
