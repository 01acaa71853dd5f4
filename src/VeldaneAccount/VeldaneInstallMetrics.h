#pragma once

#include <QString>

#include <memory>

class VeldaneAccountDataStorage;

// The install identifier and first-open marker of one app, kept in the account library's
// storage. One process-wide lock serializes the three operations across all instances, so
// concurrent first calls agree on one identifier.
class VeldaneInstallMetrics {
public:
    struct Keys {
        static QString installID() { return QStringLiteral("veldane_install_id"); }
        static QString firstOpenFired() { return QStringLiteral("veldane_first_open_fired"); }
    };

    // Over the KeychainStorage of the app's slug (an owner-only file), in the default access group.
    explicit VeldaneInstallMetrics(QString appSlug);
    // Over the given store.
    explicit VeldaneInstallMetrics(std::shared_ptr<VeldaneAccountDataStorage> storage);

    // The stored install identifier; a new lowercase UUID is made and stored on first use (a
    // failed write is ignored, and the new value is still returned).
    QString installID();

    // Whether the first-open event is still to be sent for this install.
    bool shouldFireFirstOpen();
    // Records that the first-open event was sent; false when the marker could not be stored.
    bool markFirstOpenFired();

    // Empty for metrics over a given store.
    const QString& appSlug() const { return m_appSlug; }

private:
    QString m_appSlug;
    std::shared_ptr<VeldaneAccountDataStorage> m_storage;
};
