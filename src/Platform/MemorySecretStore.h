#pragma once

#include "Platform/SecretStore.h"

#include <QHash>
#include <QMutex>

// Keeps items in memory: the fake for tests, and the home of secrets for a run without a
// keyring. failWrites, unavailable and locked let tests play a broken or locked keyring.
class MemorySecretStore final : public SecretStore {
public:
    ReadResult read(const QString& service, const QString& account, Kind kind) override;
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override;
    Status remove(const QString& service, const QString& account, Kind kind) override;
    void allowPromptOnce() override;

    int itemCount() const;
    // How often a prompt was allowed.
    int promptsAllowed() const;

    bool failWrites = false;
    bool unavailable = false;
    bool locked = false;

private:
    static QString keyOf(const QString& service, const QString& account);

    mutable QMutex m_lock;
    QHash<QString, QByteArray> m_items;
    int m_promptsAllowed = 0;
};
