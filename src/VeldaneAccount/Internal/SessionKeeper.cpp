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
    setHeld(std::nullopt, false);
    // An identifier: no keyring call, and no turn of the store to wait for.
    return SessionRevocation::mark(*m_storage, now);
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
    if (hasUnstoredRotation()) {
        // The keyring may have opened since: its copy is the spent session until it takes this one.
        storeRotatedLocked(*held());
        if (hasUnstoredRotation()) {
            return held();
        }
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
    setHeld(stored, false);
    return stored;
}

bool SessionKeeper::store(const StoredSession& session)
{
    const auto locker = lockStore();
    const QString key = KeychainStorage::Keys::session();
    m_storage->setJSON(session, key);
    setHeld(session, false);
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
    // The copy in memory, not the store: a locked keyring cannot say, and another sign-in or a
    // sign-out since is known here first.
    const std::optional<StoredSession> current = held();
    if (!current || !current->refreshToken() || *current->refreshToken() != consumedToken) {
        return;
    }
    storeRotatedLocked(session);
}

bool SessionKeeper::retryUnstoredRotation()
{
    const auto locker = lockStore();
    if (hasUnstoredRotation()) {
        storeRotatedLocked(*held());
    }
    return !hasUnstoredRotation();
}

void SessionKeeper::storeRotatedLocked(const StoredSession& session)
{
    const QString key = KeychainStorage::Keys::session();
    const bool refusedBefore = hasUnstoredRotation();
    // From here on the rotated session is the one in memory, and whatever the store holds was
    // issued before it, its refresh token perhaps the one just spent: marked first, so that no
    // later start sends it again should the write below never end (a crash, a stuck keyring).
    setHeld(session, true);
    SessionRevocation::mark(*m_storage, session.issuedAt().addMSecs(-1));
    QString failure;
    bool keptInMemory = false;
    try {
        m_storage->setJSON(session, key);
        if (m_storage->keepsAcrossRuns(key)) {
            // The spent session's item is replaced, and the mark that stood for it with it; unless
            // the user signed out meanwhile (beginForget() empties the copy before it marks): that
            // mark stays for the forget() that follows. Checked and cleared under the copy's lock,
            // so the two cannot cross.
            QMutexLocker heldLocker(&m_heldLock);
            if (m_session == session) {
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
        SessionRevocation::clear(*m_storage);
    }
    if (!refusedBefore) {
        SystemLog::standard().write(SystemLog::Priority::error, kLogCategory,
                                    QStringLiteral("session persist after refresh failed: %1").arg(failure));
    }
}

bool SessionKeeper::forget(const QDateTime& now)
{
    const auto locker = lockStore();
    setHeld(std::nullopt, false);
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
