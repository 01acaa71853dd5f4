#include "VeldaneAccount/Internal/SessionKeeper.h"

#include "Platform/KeyringThreadCheck.h"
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
    QMutexLocker locker(&m_heldLock);
    return m_session;
}

bool SessionKeeper::hasUnstoredRotation() const
{
    QMutexLocker locker(&m_heldLock);
    return m_unstored;
}

bool SessionKeeper::beginForget(const QDateTime& now)
{
    QMutexLocker locker(&m_heldLock);
    m_session.reset();
    m_unstored = false;
    m_known = true;
    ++m_changes;
    // An identifier: no keyring call, and no turn of the store to wait for. Written in the same
    // turn as the change, so no rotation's mark can come between and none replaces it.
    return SessionRevocation::mark(*m_storage, now);
}

void SessionKeeper::beginRotation(const QString& consumedToken, const StoredSession& session)
{
    adoptRotation(consumedToken, session);
}

std::optional<SessionKeeper::PendingRotation> SessionKeeper::adoptRotation(const QString& consumedToken,
                                                                           const StoredSession& session)
{
    QMutexLocker locker(&m_heldLock);
    if (m_session == session) {
        // Taken in when its answer arrived: written unless a write since has done it.
        if (!m_unstored) {
            return std::nullopt;
        }
        return PendingRotation{session, m_changes};
    }
    // The copy in memory, not the store: a locked keyring cannot say, and another sign-in or a
    // sign-out since is known here first.
    if (!m_session || !m_session->refreshToken() || *m_session->refreshToken() != consumedToken) {
        return std::nullopt;
    }
    m_session = session;
    m_unstored = true;
    ++m_changes;
    // Whatever the store holds was issued before the rotated session, its refresh token perhaps
    // the one just spent: marked before any keyring call, so that no later start sends it again
    // should the write never come (a crash, a prompt nobody answers, a stuck keyring).
    SessionRevocation::mark(*m_storage, session.issuedAt().addMSecs(-1));
    return PendingRotation{session, m_changes};
}

std::optional<SessionKeeper::PendingRotation> SessionKeeper::pendingRotation() const
{
    // The check and the copy in one turn: a sign-out may empty the copy at any moment.
    QMutexLocker locker(&m_heldLock);
    if (!m_unstored || !m_session) {
        return std::nullopt;
    }
    return PendingRotation{*m_session, m_changes};
}

void SessionKeeper::setHeld(std::optional<StoredSession> session, bool unstored)
{
    QMutexLocker locker(&m_heldLock);
    m_session = std::move(session);
    m_unstored = unstored;
    m_known = true;
}

QMutexLocker<QMutex> SessionKeeper::lockStore()
{
    KeyringThreadCheck::noteWait("the session store");
    return QMutexLocker(&m_storeLock);
}

std::optional<StoredSession> SessionKeeper::load()
{
    const auto locker = lockStore();
    return loadLocked();
}

std::optional<StoredSession> SessionKeeper::loadLocked()
{
    if (const std::optional<PendingRotation> pending = pendingRotation()) {
        // The keyring may have opened since: its copy is the spent session until it takes this one.
        writeRotatedLocked(*pending);
        if (hasUnstoredRotation()) {
            return held();
        }
    }
    quint64 changesBefore = 0;
    {
        QMutexLocker heldLocker(&m_heldLock);
        changesBefore = m_changes;
    }
    const QString key = KeychainStorage::Keys::session();
    VeldaneAccountDataStorage::ReadResult read = m_storage->readData(key);
    if (read.status == VeldaneAccountDataStorage::ReadResult::Status::unreadable) {
        // Locked, or not answering: it says nothing about the session, which stays as it is.
        return held();
    }
    std::optional<StoredSession> stored;
    if (read.status == VeldaneAccountDataStorage::ReadResult::Status::found) {
        try {
            stored = VeldaneJSON::decode<StoredSession>(read.bytes);
        } catch (const VeldaneJSON::Error&) {
            // A damaged item reads as none, and stays until a sign-in replaces it.
        }
    }
    bool markDone = false;
    if (const std::optional<QDateTime> signedOutAt = SessionRevocation::revokedAt(*m_storage)) {
        if (!stored || stored->issuedAt() <= *signedOutAt) {
            // The user signed out of it: it goes now if the keyring lets it, and the mark with
            // it; a locked keyring keeps both until a later start.
            markDone = m_storage->tryDeleteData(key);
            stored.reset();
        } else {
            // Stored after the sign-out: a sign-in of its own.
            markDone = true;
        }
    }
    QMutexLocker heldLocker(&m_heldLock);
    if (m_changes != changesBefore) {
        // A sign-out began, or a rotation's answer arrived, while the store was read: the copy is
        // newer than what was read, and so may be the mark.
        return m_session;
    }
    if (markDone) {
        SessionRevocation::clear(*m_storage);
    }
    m_session = stored;
    m_unstored = false;
    m_known = true;
    return stored;
}

bool SessionKeeper::store(const StoredSession& session)
{
    const auto locker = lockStore();
    const QString key = KeychainStorage::Keys::session();
    m_storage->setJSON(session, key);
    setHeld(session, false);
    m_refusalLogged = false;
    // The item a mark stood for is replaced only when the new session reached the keyring; one
    // kept in memory leaves the old item there, signed out.
    const bool kept = m_storage->keepsAcrossRuns(key);
    if (kept) {
        SessionRevocation::clear(*m_storage);
    }
    return kept;
}

void SessionKeeper::storeRotatedIfCurrent(const QString& consumedToken, const StoredSession& session)
{
    const auto locker = lockStore();
    bool known = false;
    {
        QMutexLocker heldLocker(&m_heldLock);
        known = m_known;
    }
    if (!known) {
        loadLocked();
    }
    if (const std::optional<PendingRotation> rotation = adoptRotation(consumedToken, session)) {
        writeRotatedLocked(*rotation);
    }
}

bool SessionKeeper::retryUnstoredRotation()
{
    const auto locker = lockStore();
    if (const std::optional<PendingRotation> pending = pendingRotation()) {
        writeRotatedLocked(*pending);
    }
    return !hasUnstoredRotation();
}

void SessionKeeper::writeRotatedLocked(const PendingRotation& rotation)
{
    const QString key = KeychainStorage::Keys::session();
    // Whether nothing changed the copy since the rotation was current: the mark is then the
    // rotation's own, and goes with the spent item. Otherwise a sign-out's mark, or a later
    // rotation's, stands for what the store holds now.
    const auto stillCurrent = [&] { return m_changes == rotation.changes && m_session == rotation.session; };
    QString failure;
    bool keptInMemory = false;
    try {
        m_storage->setJSON(rotation.session, key);
        if (m_storage->keepsAcrossRuns(key)) {
            m_refusalLogged = false;
            // The spent session's item is replaced, and the mark that stood for it with it.
            QMutexLocker heldLocker(&m_heldLock);
            if (stillCurrent()) {
                m_unstored = false;
                SessionRevocation::clear(*m_storage);
            }
            return;
        }
        // Kept in memory by the store (a locked keyring): readers of the store find it there for
        // this run; the spent item stays, marked, as deleting it would take this copy with it.
        keptInMemory = true;
        failure = QStringLiteral("the keyring did not take it; it is kept in memory");
    } catch (const VeldaneError& error) {
        failure = error.description();
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    // Refused outright, nothing of it is in the store: the spent item goes when it can.
    if (!keptInMemory && m_storage->tryDeleteData(key)) {
        QMutexLocker heldLocker(&m_heldLock);
        if (stillCurrent()) {
            SessionRevocation::clear(*m_storage);
        }
    }
    if (!m_refusalLogged) {
        m_refusalLogged = true;
        SystemLog::standard().write(SystemLog::Priority::error, kLogCategory,
                                    QStringLiteral("session persist after refresh failed: %1").arg(failure));
    }
}

bool SessionKeeper::forget(const QDateTime& now)
{
    const auto locker = lockStore();
    setHeld(std::nullopt, false);
    m_refusalLogged = false;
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
