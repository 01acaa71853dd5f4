#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Small secrets and identifiers kept for the user across runs. Items are found by two
// attributes, service and account; values are bytes.
//
// Secrets (tokens, signing keys) live in the desktop's keyring and never reach a plain file: when
// no keyring can take them the implementation keeps them in memory for this run only.
// Identifiers (device id, install id, markers) are no secrets and live in an owner-only file;
// they never touch the keyring, so reading one can never make the desktop ask for a password.
//
// A keyring call blocks its thread on D-Bus: secrets are read and written off the main thread.
// No call prompts the user unless it runs inside a KeyringPrompt scope of a user's action.
class SecretStore {
public:
    enum class Kind { secret, identifier };
    // locked: the keyring is there, but its collection is locked or missing and nobody allowed
    // a prompt for it. noAnswer: the keyring is there but did not answer in time (a stuck or
    // stopped daemon), or the store was closed while it waited; what it holds is unknown.
    enum class Status { ok, notFound, unavailable, failed, locked, noAnswer };

    struct ReadResult {
        Status status = Status::notFound;
        QByteArray value;
        bool found() const { return status == Status::ok; }
    };

    virtual ~SecretStore() = default;

    virtual ReadResult read(const QString& service, const QString& account, Kind kind) = 0;
    virtual Status write(const QString& service, const QString& account, const QByteArray& value,
                         Kind kind) = 0;
    // Removing an item that does not exist is ok.
    virtual Status remove(const QString& service, const QString& account, Kind kind) = 0;

    // Whether the item, as last written, outlives this run: false when a secret went to memory
    // because no keyring would take it.
    virtual bool keepsAcrossRuns(const QString& service, const QString& account, Kind kind)
    {
        (void)service;
        (void)account;
        (void)kind;
        return true;
    }

    // Ends the keyring's use for the rest of the run, at quit: a call waiting on it returns at
    // once, and later calls answer noAnswer without reaching it.
    virtual void close() {}

    // The process's store, kept to the very end of the process: work still inside it then must
    // not find it gone. Tests and tools replace it; returns the previous one.
    static SecretStore& standard();
    static std::unique_ptr<SecretStore> setStandard(std::unique_ptr<SecretStore> store);
};
