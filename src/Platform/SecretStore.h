#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// Small secrets and identifiers kept for the user across runs (the desktop's keyring). Items are
// found by two attributes, service and account; values are bytes.
//
// Secrets (tokens, signing keys) must never reach a plain file: when no keyring is reachable the
// implementation keeps them in memory for this run only. Identifiers (device id, install id,
// markers) may fall back to an owner-only file.
class SecretStore {
public:
    enum class Kind { secret, identifier };
    enum class Status { ok, notFound, unavailable, failed };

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

    // The process's store. Tests and tools replace it; returns the previous one.
    static SecretStore& standard();
    static std::unique_ptr<SecretStore> setStandard(std::unique_ptr<SecretStore> store);
};
