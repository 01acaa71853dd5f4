#pragma once

#include "Platform/SecretStore.h"

#include <QHash>
#include <QMutex>

// Keeps items in memory: the fake for tests, and the home of secrets for a run without a
// keyring. failWrites, unavailable, locked and notAnswering let tests play a broken, missing,
// locked or stopped keyring. Like the
// keyring, it shows its "prompt" only to a call off the main thread inside a KeyringPrompt scope,
// and reports its secret calls to KeyringThreadCheck.
class MemorySecretStore final : public SecretStore {
public:
    ReadResult read(const QString& service, const QString& account, Kind kind) override;
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override;
    Status remove(const QString& service, const QString& account, Kind kind) override;

    int itemCount() const;
    // How often a call met the lock and took its prompt.
    int promptsShown() const;

    bool failWrites = false;
    bool unavailable = false;
    bool locked = false;
    // Every secret call ends as the bus's timeout ends a call to a stopped daemon.
    bool notAnswering = false;
    // Whether the user opens the keyring when prompted; when not, it stays locked.
    bool unlockOnPrompt = true;

private:
    static QString keyOf(const QString& service, const QString& account);
    // The status a call gets before it reaches the items; ok when it may go on. Under the lock.
    Status gate(Kind kind, const char* operation);

    mutable QMutex m_lock;
    QHash<QString, QByteArray> m_items;
    int m_promptsShown = 0;
};
