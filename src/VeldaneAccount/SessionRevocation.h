#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class StoredSession;
class VeldaneAccountDataStorage;

// What stands for a stored session that must never come back, when the keyring could not delete
// it: one the user signed out of (its item locked, or the keyring not answering), or one whose
// refresh token a rotation spent while the keyring would not take the rotated session. The moment
// is kept under "veldane_session_revoked", an identifier (an owner-only file, readable without the
// keyring), and every session issued at or before it counts as signed out: no restore brings it
// back and no request is authorized with it. The mark goes when the item is deleted, or when a
// newer session is stored in the keyring.
//
// A mark never moves back in time: a sign-out and a rotation's answer may mark at once, on two
// threads, and the later moment is the one that must stand (the sign-out's, once the user has
// signed out of the rotated session too).
class SessionRevocation {
public:
    static QString key() { return QStringLiteral("veldane_session_revoked"); }

    // The moment marked; none when nothing is marked.
    // A mark that does not read as a moment counts as one made now.
    static std::optional<QDateTime> revokedAt(VeldaneAccountDataStorage& storage);
    // Whether the session was issued at or before a marked sign-out.
    static bool covers(VeldaneAccountDataStorage& storage, const StoredSession& session);
    // Marks sessions up to `signedOutAt`, unless a later moment is marked already (kept as it is).
    // False when the mark could not be written.
    static bool mark(VeldaneAccountDataStorage& storage, const QDateTime& signedOutAt);
    static void clear(VeldaneAccountDataStorage& storage);
};
