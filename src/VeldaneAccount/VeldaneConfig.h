#pragma once

#include "VeldaneAccount/AuthScheme.h"
#include "VeldaneAccount/VeldaneLogger.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

// The account library's configuration, fixed when built: a changed configuration is a new value.
// Every component of the account manager keeps its own copy.
class VeldaneConfig {
public:
    VeldaneConfig(QUrl authorityURL, QUrl identityURL, QString appSlug, QString clientID,
                  QString clientVersion, QString libVersion, QUrl redirectURI, AuthScheme preferredScheme,
                  std::optional<QString> keychainAccessGroup, QStringList scopes,
                  QNetworkAccessManager* urlSession, VeldaneLogger logger, std::optional<QString> installID);

    // The OpenID Connect issuer the browser sign-in discovers.
    const QUrl& authorityURL() const { return m_authorityURL; }
    // Every identity request path is resolved against it.
    const QUrl& identityURL() const { return m_identityURL; }
    // The application's short name toward the services; also the keychain service suffix.
    const QString& appSlug() const { return m_appSlug; }
    const QString& clientID() const { return m_clientID; }
    const QString& clientVersion() const { return m_clientVersion; }
    const QString& libVersion() const { return m_libVersion; }
    const QUrl& redirectURI() const { return m_redirectURI; }
    AuthScheme preferredScheme() const { return m_preferredScheme; }
    // Kept for the shape of the configuration: the desktop keyring has no access groups, so
    // the stores ignore it.
    const std::optional<QString>& keychainAccessGroup() const { return m_keychainAccessGroup; }
    const QStringList& scopes() const { return m_scopes; }
    // Not owned; it lives as long as the application.
    QNetworkAccessManager* urlSession() const { return m_urlSession; }
    const VeldaneLogger& logger() const { return m_logger; }
    const std::optional<QString>& installID() const { return m_installID; }

    // The configuration with its install identifier filled from the install metrics when it has
    // none (an empty identifier counts as one).
    VeldaneConfig withAutoInstallID() const;

private:
    QUrl m_authorityURL;
    QUrl m_identityURL;
    QString m_appSlug;
    QString m_clientID;
    QString m_clientVersion;
    QString m_libVersion;
    QUrl m_redirectURI;
    AuthScheme m_preferredScheme;
    std::optional<QString> m_keychainAccessGroup;
    QStringList m_scopes;
    QNetworkAccessManager* m_urlSession;
    VeldaneLogger m_logger;
    std::optional<QString> m_installID;
};
