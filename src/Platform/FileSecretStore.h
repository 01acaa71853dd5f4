#pragma once

#include "Platform/SecretStore.h"

#include <QMutex>

// Identifiers in owner-only files, for desktops without a keyring: the folder is 0700, each item
// a 0600 file named by the SHA-256 of its service and account (a key never becomes a path).
// Refuses secrets: tokens and keys must not reach a plain file.
class FileSecretStore final : public SecretStore {
public:
    // Empty: ${XDG_DATA_HOME:-~/.local/share}/Quillshot/identifiers.
    explicit FileSecretStore(QString directory = {});

    ReadResult read(const QString& service, const QString& account, Kind kind) override;
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override;
    Status remove(const QString& service, const QString& account, Kind kind) override;

    QString directory() const { return m_directory; }
    QString filePathFor(const QString& service, const QString& account) const;

private:
    bool ensureDirectory() const;

    QString m_directory;
    mutable QMutex m_lock;
};
