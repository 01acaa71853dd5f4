#include "Platform/FallbackSecretStore.h"

#include "Platform/PlatformLog.h"

FallbackSecretStore::FallbackSecretStore(std::unique_ptr<SecretStore> keyring,
                                         std::unique_ptr<SecretStore> secretFallback,
                                         std::unique_ptr<SecretStore> identifierFallback)
    : m_keyring(std::move(keyring))
    , m_secretFallback(std::move(secretFallback))
    , m_identifierFallback(std::move(identifierFallback)) {}

SecretStore& FallbackSecretStore::fallbackFor(Kind kind) const {
    return kind == Kind::secret ? *m_secretFallback : *m_identifierFallback;
}

bool FallbackSecretStore::keyringInUse() const {
    QMutexLocker locker(&m_lock);
    return !m_keyringUnavailable;
}

bool FallbackSecretStore::isUsingFallback() const {
    return !keyringInUse();
}

void FallbackSecretStore::markKeyringUnavailable() {
    QMutexLocker locker(&m_lock);
    m_keyringUnavailable = true;
}

void FallbackSecretStore::warnOnceFor(Kind kind) {
    if (kind != Kind::secret) {
        return;
    }
    {
        QMutexLocker locker(&m_lock);
        if (m_warned) {
            return;
        }
        m_warned = true;
    }
    PlatformLog::warn(QStringLiteral("[SecretStore] No keyring available; %1").arg(rememberWarning()));
}

SecretStore::ReadResult FallbackSecretStore::read(const QString& service, const QString& account, Kind kind) {
    if (keyringInUse()) {
        ReadResult result = m_keyring->read(service, account, kind);
        if (result.status != Status::unavailable) {
            if (result.status == Status::notFound && kind == Kind::identifier) {
                ReadResult left = m_identifierFallback->read(service, account, kind);
                if (left.found()) {
                    m_keyring->write(service, account, left.value, kind);
                    return left;
                }
            }
            return result;
        }
        markKeyringUnavailable();
    }
    return fallbackFor(kind).read(service, account, kind);
}

SecretStore::Status FallbackSecretStore::write(const QString& service, const QString& account,
                                               const QByteArray& value, Kind kind) {
    if (keyringInUse()) {
        const Status status = m_keyring->write(service, account, value, kind);
        if (status != Status::unavailable) {
            return status;
        }
        markKeyringUnavailable();
    }
    warnOnceFor(kind);
    return fallbackFor(kind).write(service, account, value, kind);
}

SecretStore::Status FallbackSecretStore::remove(const QString& service, const QString& account, Kind kind) {
    // Both places: an identifier left in a file by an earlier run must not come back.
    const Status fallback = fallbackFor(kind).remove(service, account, kind);
    if (keyringInUse()) {
        const Status status = m_keyring->remove(service, account, kind);
        if (status != Status::unavailable) {
            return status;
        }
        markKeyringUnavailable();
    }
    return fallback;
}
