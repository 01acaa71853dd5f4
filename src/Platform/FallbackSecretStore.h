#pragma once

#include "Platform/SecretStore.h"

#include <QList>
#include <QMutex>

// The process's secret store. Secrets go to the keyring. Once the keyring proves unavailable (no
// Secret Service, or the user refused its one prompt) the rest of the run keeps them in memory,
// with one warning: sign-in will not be remembered. A secret written while the keyring is locked
// and may not prompt, or while it does not answer, also stays in memory (with a warning that says
// which), and reads find it there before asking the keyring; a keyring that did not answer is
// asked again next time. Only the keyring can say an item is gone from it: a removal it did not
// confirm is reported as such, also once the run has given up on the keyring.
// Identifiers live in owner-only files and never reach the keyring.
class FallbackSecretStore final : public SecretStore {
public:
    FallbackSecretStore(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> memory,
                        std::unique_ptr<SecretStore> identifierFiles);

    ReadResult read(const QString& service, const QString& account, Kind kind) override;
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override;
    Status remove(const QString& service, const QString& account, Kind kind) override;
    // False for a secret that lives in memory only.
    bool keepsAcrossRuns(const QString& service, const QString& account, Kind kind) override;
    void close() override;

    bool isUsingFallback() const;

    static QString rememberWarning() { return QStringLiteral("sign-in will not be remembered"); }

private:
    // Whether the keyring is still in use; after an `unavailable` answer it never is again.
    bool keyringInUse() const;
    void markKeyringUnavailable();
    // One warning a run for each reason a secret stayed in memory (unavailable, locked, noAnswer).
    void warnOnce(Status reason);

    std::unique_ptr<SecretStore> m_keyring;
    std::unique_ptr<SecretStore> m_memory;
    std::unique_ptr<SecretStore> m_identifierFiles;
    mutable QMutex m_lock;
    bool m_keyringUnavailable = false;
    QList<Status> m_warned;
};
