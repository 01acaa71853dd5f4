#pragma once

#include "Platform/SecretStore.h"

// A store that hands every call on to another: test doubles derive from it and override only the
// calls they watch or change. The target must outlive it; a derived store may own it, as the target
// is not used before the first call.
class ForwardingSecretStore : public SecretStore {
public:
    explicit ForwardingSecretStore(SecretStore& target)
        : m_target(target)
    {
    }

    ReadResult read(const QString& service, const QString& account, Kind kind) override
    {
        return m_target.read(service, account, kind);
    }
    Status write(const QString& service, const QString& account, const QByteArray& value, Kind kind) override
    {
        return m_target.write(service, account, value, kind);
    }
    Status remove(const QString& service, const QString& account, Kind kind) override
    {
        return m_target.remove(service, account, kind);
    }
    bool keepsAcrossRuns(const QString& service, const QString& account, Kind kind) override
    {
        return m_target.keepsAcrossRuns(service, account, kind);
    }
    void close() override { m_target.close(); }

private:
    SecretStore& m_target;
};
