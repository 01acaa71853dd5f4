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

void FallbackSecretStore::warnOnce(Status reason)
{
    {
        QMutexLocker locker(&m_lock);
        if (m_warned.contains(reason)) {
            return;
        }
        m_warned.append(reason);
    }
    switch (reason) {
    case Status::locked:
        PlatformLog::warn(
            QStringLiteral("[SecretStore] The keyring is locked; a secret it did not take is kept "
                           "in memory"));
        return;
    case Status::noAnswer:
        PlatformLog::warn(
            QStringLiteral("[SecretStore] The keyring did not answer; a secret it did not take is "
                           "kept in memory"));
        return;
    default:
        PlatformLog::warn(QStringLiteral("[SecretStore] No keyring available; %1").arg(rememberWarning()));
        return;
    }
}

void FallbackSecretStore::close()
{
    m_keyring->close();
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
    if (kept.found()) {
        return kept;
    }
    // Without the keyring nobody can say what it holds: unavailable, never "not found".
    if (!keyringInUse()) {
        return {Status::unavailable, {}};
    }
    ReadResult result = m_keyring->read(service, account, kind);
    if (result.status == Status::unavailable) {
        markKeyringUnavailable();
    }
    // A locked or silent keyring is reported as such: the item may well be there, and a caller
    // must not take its absence for granted and replace it.
    return result;
}

SecretStore::Status FallbackSecretStore::write(const QString& service, const QString& account,
                                               const QByteArray& value, Kind kind)
{
    if (kind == Kind::identifier) {
        return m_identifierFiles->write(service, account, value, kind);
    }
    Status reason = Status::unavailable;
    if (keyringInUse()) {
        reason = m_keyring->write(service, account, value, kind);
        if (reason == Status::ok) {
            // The keyring has the newer value now; an older one kept in memory must not shadow it.
            m_memory->remove(service, account, kind);
            return reason;
        }
        if (reason == Status::failed || reason == Status::notFound) {
            return reason;
        }
        if (reason == Status::unavailable) {
            markKeyringUnavailable();
        }
    }
    warnOnce(reason);
    return m_memory->write(service, account, value, kind);
}

SecretStore::Status FallbackSecretStore::remove(const QString& service, const QString& account, Kind kind)
{
    if (kind == Kind::identifier) {
        return m_identifierFiles->remove(service, account, kind);
    }
    m_memory->remove(service, account, kind);
    // Whatever the keyring answers but ok, and whenever it is not asked, its item may still be
    // there (stored by an earlier run, or behind a lock): the caller must know.
    if (!keyringInUse()) {
        return Status::unavailable;
    }
    const Status status = m_keyring->remove(service, account, kind);
    if (status == Status::unavailable) {
        markKeyringUnavailable();
    }
    return status;
}
