#pragma once

#include "VeldaneAccount/StoredSession.h"

#include <QDateTime>
#include <QMutex>

#include <memory>
#include <optional>

class VeldaneAccountDataStorage;

// The signed-in session as the account manager knows it. It keeps a copy in memory of what it
// last read, stored or rotated, so readers on the main thread (held()) never go to the keyring;
// everything else waits on the store and runs on the keyring thread (KeyringWork).
//
// A rotated session replaces one whose refresh token is spent; the service takes a second use of
// a spent token as theft and may end the whole account. So when the keyring will not take the
// new session, the spent one is removed from it rather than left there to be sent at the next
// start, and the user stays signed in from memory until then.
//
// A sign-out the keyring cannot carry out (a locked item) leaves a mark (SessionRevocation) that
// keeps the stored session from coming back; the next load deletes it when it can.
//
// Safe from any thread.
class SessionKeeper {
public:
    explicit SessionKeeper(std::shared_ptr<VeldaneAccountDataStorage> storage);

    // Never touches the store: the session in memory; absent before the first load.
    std::optional<StoredSession> held() const;

    // ---- These wait on the store. ----

    // Reads the stored session again into memory, unless a rotated session is kept in memory
    // only. A session the user signed out of is deleted (when the keyring lets it go) instead of
    // read. Absent when nothing is stored or the item does not decode.
    std::optional<StoredSession> load();
    // A new sign-in's session: into the store and memory; refused, the error (VeldaneError or
    // VeldaneJSON::Error) with nothing changed. Returns whether the store keeps it across runs.
    bool store(const StoredSession& session);
    // A rotated session: into the store; refused, kept in memory with the spent one removed from
    // the store, and one line in the system log (not another until a write succeeds).
    void storeRotated(const StoredSession& session);
    // The same, only while the current session is still the one whose refresh token was spent:
    // a session of another sign-in, or none after a sign-out, is left alone.
    void storeRotatedIfCurrent(const QString& consumedToken, const StoredSession& session);
    // Forgets the session in memory and in the store. False when the store would not delete it:
    // the session is then marked signed out (at `now`), so no later load restores it.
    bool forget(const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    std::optional<StoredSession> loadLocked();
    void storeRotatedLocked(const StoredSession& session);

    std::shared_ptr<VeldaneAccountDataStorage> m_storage;
    mutable QMutex m_lock;
    std::optional<StoredSession> m_session;
    // The session in memory is a rotated one the store refused.
    bool m_memoryOnly = false;
};
