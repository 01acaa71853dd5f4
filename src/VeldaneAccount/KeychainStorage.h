#pragma once

#include "VeldaneAccount/VeldaneAccountDataStorage.h"

class SecretStore;

// The library's items in the secret store: one item per key, under the service
// "com.veldane.account.<appSlug>" with the key as the account. Tokens and sessions go in as
// secrets (the desktop keyring, never a plain file); the install identifier and the first-open
// marker, like the mark of a signed-out session, go in as identifiers (an owner-only file, never
// the keyring, so reading them at start-up prompts for nothing). A secret read or write waits on the keyring:
// keep it off the main thread.
class KeychainStorage final : public VeldaneAccountDataStorage {
public:
    struct Keys {
        static QString session() { return QStringLiteral("veldane_session"); }
        // Declared names; nothing reads or writes them.
        static QString dpopJwkThumbprint() { return QStringLiteral("veldane_dpop_jkt"); }
        static QString oidcAuthState() { return QStringLiteral("veldane_oidc_authstate"); }
    };

    // Status codes of keychainFailure. The desktop keyring reports no numbers of its own, so
    // these name its outcomes in the keychain's customary numbering.
    static constexpr qint32 statusItemNotFound = -25300;
    static constexpr qint32 statusNotAvailable = -25291;
    static constexpr qint32 statusWriteFailed = -25293;

    // Touches nothing in the keyring. `store` is not owned; without one, the process's standard
    // store is used at each operation. The access group has no meaning on the desktop keyring
    // and is kept only for the configuration's shape.
    KeychainStorage(const QString& appSlug, std::optional<QString> accessGroup = std::nullopt,
                    SecretStore* store = nullptr);

    const QString& service() const { return m_service; }
    const std::optional<QString>& accessGroup() const { return m_accessGroup; }

    void setData(const QByteArray& data, const QString& key) override;
    std::optional<QByteArray> getData(const QString& key) override;
    ReadResult readData(const QString& key) override;
    void deleteData(const QString& key) override;
    bool tryDeleteData(const QString& key) override;
    bool keepsAcrossRuns(const QString& key) override;

private:
    SecretStore& store() const;

    QString m_service;
    std::optional<QString> m_accessGroup;
    SecretStore* m_store;
};
