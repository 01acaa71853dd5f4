#include "VeldaneAccount/Internal/SessionKeeper.h"

#include "Platform/SystemLog.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/SessionRevocation.h"
#include "VeldaneAccount/VeldaneAccountDataStorage.h"
#include "VeldaneAccount/VeldaneError.h"

namespace {

const QString kLogCategory = QStringLiteral("dev.veldane.account.session");

} // namespace

SessionKeeper::SessionKeeper(std::shared_ptr<VeldaneAccountDataStorage> storage)
    : m_storage(std::move(storage))
{
}

std::optional<StoredSession> SessionKeeper::held() const
{
    QMutexLocker locker(&m_lock);
    return m_session;
}

std::optional<StoredSession> SessionKeeper::load()
{
    QMutexLocker locker(&m_lock);
    return loadLocked();
}

std::optional<StoredSession> SessionKeeper::loadLocked()
{
    if (m_memoryOnly) {
        return m_session;
    }
    const QString key = KeychainStorage::Keys::session();
    std::optional<StoredSession> stored = m_storage->getJSON<StoredSession>(key);
    if (const std::optional<QDateTime> signedOutAt = SessionRevocation::revokedAt(*m_storage)) {
        if (!stored || stored->issuedAt() <= *signedOutAt) {
            // The user signed out of it: it goes now if the keyring lets it, and the mark with
            // it; a locked keyring keeps both until a later start.
            if (m_storage->tryDeleteData(key)) {
                SessionRevocation::clear(*m_storage);
            }
            stored.reset();
        } else {
            // Stored after the sign-out: a sign-in of its own.
            SessionRevocation::clear(*m_storage);
        }
    }
    m_session = stored;
    return stored;
}

bool SessionKeeper::store(const StoredSession& session)
{
    QMutexLocker locker(&m_lock);
    const QString key = KeychainStorage::Keys::session();
    m_storage->setJSON(session, key);
    m_session = session;
    m_memoryOnly = false;
    // The item the mark stood for is replaced.
    SessionRevocation::clear(*m_storage);
    return m_storage->keepsAcrossRuns(key);
}

void SessionKeeper::storeRotated(const StoredSession& session)
{
    QMutexLocker locker(&m_lock);
    storeRotatedLocked(session);
}

void SessionKeeper::storeRotatedIfCurrent(const QString& consumedToken, const StoredSession& session)
{
    QMutexLocker locker(&m_lock);
    // The store's session, not the copy: another sign-in or a sign-out may have come since.
    const std::optional<StoredSession> current = loadLocked();
    if (!current || !current->refreshToken() || *current->refreshToken() != consumedToken) {
        return;
    }
    storeRotatedLocked(session);
}

void SessionKeeper::storeRotatedLocked(const StoredSession& session)
{
    QString failure;
    try {
        m_storage->setJSON(session, KeychainStorage::Keys::session());
        m_session = session;
        m_memoryOnly = false;
        return;
    } catch (const VeldaneError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    m_storage->deleteData(KeychainStorage::Keys::session());
    const bool firstRefusal = !m_memoryOnly;
    m_session = session;
    m_memoryOnly = true;
    if (firstRefusal) {
        SystemLog::standard().write(SystemLog::Priority::error, kLogCategory,
                                    QStringLiteral("session persist after refresh failed: %1").arg(failure));
    }
}

bool SessionKeeper::forget(const QDateTime& now)
{
    QMutexLocker locker(&m_lock);
    m_session.reset();
    m_memoryOnly = false;
    if (m_storage->tryDeleteData(KeychainStorage::Keys::session())) {
        SessionRevocation::clear(*m_storage);
        return true;
    }
    const bool marked = SessionRevocation::mark(*m_storage, now);
    SystemLog::standard().write(
        SystemLog::Priority::error, kLogCategory,
        marked ? QStringLiteral("sign-out could not delete the stored session; it is marked signed out")
               : QStringLiteral("sign-out could not delete the stored session, nor mark it signed out"));
    return false;
}
