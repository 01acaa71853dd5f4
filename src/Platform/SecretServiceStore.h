#pragma once

#include "Platform/SecretStore.h"

// The desktop keyring over the freedesktop Secret Service (libsecret): one item per (service,
// account), found by those two attributes. Reports `unavailable` when there is no session bus or
// no Secret Service on it, or the keyring stays locked; it never starts a bus of its own.
class SecretServiceStore final : public SecretStore {
public:
    ReadResult read(const QString& service, const QString& account, Kind kind) override;
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override;
    Status remove(const QString& service, const QString& account, Kind kind) override;

    // Whether a session bus can be reached without starting one (libsecret would otherwise let
    // GDBus autolaunch a bus daemon).
    static bool hasSessionBus();
};
