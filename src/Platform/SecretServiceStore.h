#pragma once

#include "Platform/SecretStore.h"

#include <atomic>

// GLib's, as gio declares it.
typedef struct _GCancellable GCancellable;

// The desktop keyring over the freedesktop Secret Service (libsecret): one item per (service,
// account), found by those two attributes, in the default collection.
//
// It never unlocks or creates a collection on its own: a locked collection, or none at all, is
// reported as `locked`, so the desktop shows no password prompt behind the user's back. Only
// after allowPromptOnce(), and only off the main thread (a prompt blocks the calling thread until
// the user answers), does one operation ask the user; a refused prompt makes the keyring
// `unavailable` for the rest of the run. Reports `unavailable` too when there is no session bus or
// no Secret Service on it; it never starts a bus of its own. A daemon that does not answer within
// the bus's timeout (stopped, or stuck) is `noAnswer`: it is there, and may answer the next call.
class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore();
    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    ReadResult read(const QString& service, const QString& account, Kind kind) override;
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override;
    Status remove(const QString& service, const QString& account, Kind kind) override;
    // Cancels the call in flight, which returns noAnswer at once, and every later one.
    void close() override;

    // Whether a session bus can be reached without starting one.
    static bool hasSessionBus();

private:
    // Whether this call may show the prompt: the one of the user's action it runs for.
    static bool takePrompt();
    Status refused();

    std::atomic<bool> m_refused = false;
    std::atomic<bool> m_closed = false;
    // Every call waits on the keyring through it; close() cancels it.
    GCancellable* m_cancellable;
};
