#pragma once

#include <QString>

// The install identifier and first-open marker of one app, kept in the account library's
// secret storage for the app's slug.
class VeldaneInstallMetrics {
public:
    explicit VeldaneInstallMetrics(QString appSlug);

    // The stored install identifier; a new lowercase UUID is made and stored on first use (a
    // failed write is ignored, and the new value is still returned).
    QString installID();

    // Whether the first-open event is still to be sent for this install.
    bool shouldFireFirstOpen();
    // Records that the first-open event was sent; false when the marker could not be stored.
    bool markFirstOpenFired();

    const QString& appSlug() const { return m_appSlug; }

private:
    QString m_appSlug;
};
