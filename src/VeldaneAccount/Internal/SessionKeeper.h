#pragma once

#include "VeldaneAccount/StoredSession.h"

#include <QMutex>

#include <memory>
#include <optional>

class VeldaneAccountDataStorage;

// The signed-in session as the account manager knows it: the keyring's item, or, after the
// keyring refused to store a rotated session, that session in memory for the rest of the run.
//
// A rotated session replaces one whose refresh token is spent; the service takes a second use of
// a spent token as theft and may end the whole account. So when the keyring will not take the
// new session, the spent one is removed from it rather than left there to be sent at the next
// start, and the user stays signed in from memory until then.
//
// Safe from any thread: the identity client reads and rotates sessions from its own.
class SessionKeeper {
public:
    explicit SessionKeeper(std::shared_ptr<VeldaneAccountDataStorage> storage);

    // The session in memory when there is one, else the keyring's; absent when neither is there
    // or the item does not decode.
    std::optional<StoredSession> current();
    // A new sign-in's session: into the keyring or, refused, the error (VeldaneError or
    // VeldaneJSON::Error) with nothing changed.
    void store(const StoredSession& session);
    // A rotated session: into the keyring; refused, kept in memory with the spent one removed
    // from the keyring, and one line in the system log (not another until a write succeeds).
    void storeRotated(const StoredSession& session);
    // Forgets the session in memory and in the keyring.
    void forget();

private:
    std::shared_ptr<VeldaneAccountDataStorage> m_storage;
    QMutex m_lock;
    std::optional<StoredSession> m_held;
};
