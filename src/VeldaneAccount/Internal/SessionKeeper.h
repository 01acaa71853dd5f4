#pragma once

#include "VeldaneAccount/StoredSession.h"

#include <QDateTime>
#include <QMutex>

#include <memory>
#include <optional>

class VeldaneAccountDataStorage;

// The signed-in session as the account manager knows it. It keeps a copy in memory of what it
// last read, stored or rotated, under a lock of its own that no keyring call is made under, so
// readers on the main thread (held()) never wait on the keyring; everything else waits on the
// store, one at a time, and runs on the keyring thread (KeyringWork).
//
// The copy in memory is the truth for this run: a read the keyring could not answer (locked, or
// not answering) never replaces it, and whether a rotation's session is still the current one is
// decided against it.
//
// A rotated session replaces one whose refresh token is spent; the service takes a second use of
// a spent token as theft and may end the whole account. So the spent session is marked
// (SessionRevocation) as soon as the rotation's answer arrives, before the keyring is waited on
// (it may be showing a prompt, or not answering), so that no later start sends its token again;
// the mark goes once the keyring holds the new session. When the keyring will not take it, the
// user stays signed in from memory, the write is tried again until the keyring takes it (at each
// later store operation and whenever the manager retries), and meanwhile the spent session is
// removed from the store when that can be done, else it stays marked.
//
// The session in memory changes outside the store's turn only when a sign-out begins or a
// rotation's answer arrives; each such change is counted, and work that waited on the store
// (a load, a rotation's write) leaves the copy and the mark alone once the count moved on, so a
// sign-out is never undone by work that started before it.
//
// A sign-out marks the stored session signed out before anything else (the same mark), and the
// mark goes only once the keyring has confirmed the delete: a sign-out the keyring cannot confirm
// (a locked item, a daemon that does not answer, no keyring to ask), or one the app's end cut
// short, keeps the stored session from coming back; the next load deletes it when it can.
//
// Safe from any thread.
class SessionKeeper {
public:
    explicit SessionKeeper(std::shared_ptr<VeldaneAccountDataStorage> storage);

    // Never touches the store, nor waits for work that does: the session in memory; absent before
    // the first load, and after a sign-out.
    std::optional<StoredSession> held() const;
    // Whether the session in memory is a rotated one the keyring has not taken yet. Never waits.
    bool hasUnstoredRotation() const;
    // The first step of a sign-out, without the keyring and without waiting for it: the session in
    // memory goes, and the stored one is marked signed out (at `now`, in an owner-only file), so
    // that a quit or a crash before forget() has the keyring delete it cannot bring it back.
    // False when the mark could not be written.
    bool beginForget(const QDateTime& now = QDateTime::currentDateTimeUtc());
    // The first step of a rotation, when its answer arrives, without the keyring and without
    // waiting for it: while the session in memory is still the one whose refresh token was spent,
    // the rotated session takes its place and the spent one is marked. Follow it with
    // storeRotatedIfCurrent() on the keyring thread, which writes it.
    void beginRotation(const QString& consumedToken, const StoredSession& session);

    // ---- These wait on the store, and on one another: never on the main thread. ----

    // Reads the stored session again into memory, after writing a rotated session the keyring has
    // not taken yet (which, while it still does not take it, is the answer). A missing item, or
    // one that does not decode, is no session; a store that cannot be read leaves the copy in
    // memory as it is, and that is the answer. A session the user signed out of is deleted (when
    // the keyring lets it go) instead of read.
    std::optional<StoredSession> load();
    // A new sign-in's session: into the store and memory; refused, the error (VeldaneError or
    // VeldaneJSON::Error) with nothing changed. Returns whether the store keeps it across runs.
    bool store(const StoredSession& session);
    // A rotated session, while the session in memory is still the one whose refresh token was
    // spent, or is this session since beginRotation() (a session of another sign-in, or none after
    // a sign-out, is left alone): into memory, and into the store when it takes it (see above); one
    // line in the system log at the first refusal (not another until a write succeeds).
    void storeRotatedIfCurrent(const QString& consumedToken, const StoredSession& session);
    // Writes a rotated session the keyring has not taken again; true when none waits any more.
    bool retryUnstoredRotation();
    // Forgets the session in memory and in the store. False when the store did not confirm the
    // delete: the session is then marked signed out (at `now`), so no later load restores it.
    bool forget(const QDateTime& now = QDateTime::currentDateTimeUtc());

private:
    // A rotated session the store has not taken, and the count of changes it was current at.
    struct PendingRotation {
        StoredSession session;
        quint64 changes = 0;
    };

    // Waits for the store: any other operation may hold it across its keyring calls.
    QMutexLocker<QMutex> lockStore();
    std::optional<StoredSession> loadLocked();
    // Checks that the rotation is current and makes it the session in memory, marking the spent
    // one, in one turn of the copy's lock; absent when it is not current, or is stored already.
    std::optional<PendingRotation> adoptRotation(const QString& consumedToken, const StoredSession& session);
    std::optional<PendingRotation> pendingRotation() const;
    void writeRotatedLocked(const PendingRotation& rotation);
    void setHeld(std::optional<StoredSession> session, bool unstored);

    std::shared_ptr<VeldaneAccountDataStorage> m_storage;
    // Held by each operation for as long as it waits on the store.
    QMutex m_storeLock;
    // Guards the fields below; never held across a keyring call (at most across the writing or
    // removal of the mark, an owner-only file), so that a sign-out or a rotation's answer and the
    // mark it writes are one step.
    mutable QMutex m_heldLock;
    std::optional<StoredSession> m_session;
    // Whether the copy stands for the store: set by the first load that could read it, a store or
    // a forget.
    bool m_known = false;
    // The session in memory is a rotated one the store did not take (yet).
    bool m_unstored = false;
    // Changes of the session in memory made outside the store's turn: sign-outs begun, rotations'
    // answers taken in.
    quint64 m_changes = 0;
    // The refusal of a rotated session's write was logged; guarded by the store's lock, and
    // reset once a write succeeds, a sign-in is stored or the session is forgotten.
    bool m_refusalLogged = false;
};
