#pragma once

#include "Platform/SecretStore.h"

#include <QMutex>

// The keyring first; once it proves unavailable, the rest of the run uses the fallbacks so reads
// find what writes left: secrets in memory for this run only (one warning: sign-in will not be
// remembered), identifiers in owner-only files. An identifier that an earlier keyring-less run
// left in a file is still found, and copied into the keyring, once the keyring is back.
class FallbackSecretStore final : public SecretStore {
public:
    FallbackSecretStore(std::unique_ptr<SecretStore> keyring, std::unique_ptr<SecretStore> secretFallback,
                        std::unique_ptr<SecretStore> identifierFallback);

    ReadResult read(const QString& service, const QString& account, Kind kind) override;
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override;
    Status remove(const QString& service, const QString& account, Kind kind) override;

    bool isUsingFallback() const;

    static QString rememberWarning() { return QStringLiteral("sign-in will not be remembered"); }

private:
    SecretStore& fallbackFor(Kind kind) const;
    // Whether the keyring is still in use; after an `unavailable` answer it never is again.
    bool keyringInUse() const;
    void markKeyringUnavailable();
    void warnOnceFor(Kind kind);

    std::unique_ptr<SecretStore> m_keyring;
    std::unique_ptr<SecretStore> m_secretFallback;
    std::unique_ptr<SecretStore> m_identifierFallback;
    mutable QMutex m_lock;
    bool m_keyringUnavailable = false;
    bool m_warned = false;
};
