#include "VeldaneAccount/Internal/SessionKeeper.h"

#include "Platform/SystemLog.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/VeldaneAccountDataStorage.h"
#include "VeldaneAccount/VeldaneError.h"

SessionKeeper::SessionKeeper(std::shared_ptr<VeldaneAccountDataStorage> storage)
    : m_storage(std::move(storage))
{
}

std::optional<StoredSession> SessionKeeper::current()
{
    QMutexLocker locker(&m_lock);
    if (m_held) {
        return m_held;
    }
    return m_storage->getJSON<StoredSession>(KeychainStorage::Keys::session());
}

void SessionKeeper::store(const StoredSession& session)
{
    QMutexLocker locker(&m_lock);
    m_storage->setJSON(session, KeychainStorage::Keys::session());
    m_held.reset();
}

void SessionKeeper::storeRotated(const StoredSession& session)
{
    QMutexLocker locker(&m_lock);
    QString failure;
    try {
        m_storage->setJSON(session, KeychainStorage::Keys::session());
        m_held.reset();
        return;
    } catch (const VeldaneError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    m_storage->deleteData(KeychainStorage::Keys::session());
    const bool firstRefusal = !m_held;
    m_held = session;
    if (firstRefusal) {
        SystemLog::standard().write(SystemLog::Priority::error, QStringLiteral("dev.veldane.account.session"),
                                    QStringLiteral("session persist after refresh failed: %1").arg(failure));
    }
}

void SessionKeeper::forget()
{
    QMutexLocker locker(&m_lock);
    m_held.reset();
    m_storage->deleteData(KeychainStorage::Keys::session());
}
