/*
 * Builds the account library's configuration by moving each argument into its field, and derives a
 * copy whose install identifier comes from the install metrics when it has none.
 */
#include "VeldaneAccount/VeldaneConfig.h"

#include "VeldaneAccount/VeldaneInstallMetrics.h"

VeldaneConfig::VeldaneConfig(QUrl authorityURL, QUrl identityURL, QString appSlug, QString clientID,
                             QString clientVersion, QString libVersion, QUrl redirectURI,
                             AuthScheme preferredScheme, std::optional<QString> keychainAccessGroup,
                             QStringList scopes, QNetworkAccessManager* urlSession, VeldaneLogger logger,
                             std::optional<QString> installID)
    : m_authorityURL(std::move(authorityURL))
    , m_identityURL(std::move(identityURL))
    , m_appSlug(std::move(appSlug))
    , m_clientID(std::move(clientID))
    , m_clientVersion(std::move(clientVersion))
    , m_libVersion(std::move(libVersion))
    , m_redirectURI(std::move(redirectURI))
    , m_preferredScheme(preferredScheme)
    , m_keychainAccessGroup(std::move(keychainAccessGroup))
    , m_scopes(std::move(scopes))
    , m_urlSession(urlSession)
    , m_logger(std::move(logger))
    , m_installID(std::move(installID)) {}

VeldaneConfig VeldaneConfig::withAutoInstallID() const {
    // Any identifier already set, even an empty string, is kept as it is, and the metrics store is
    // not touched.
    if (m_installID) {
        return *this;
    }
    VeldaneConfig copy = *this;
    // The metrics, over the app slug's keychain storage, read the stored identifier or make and
    // store a new one; only the copy changes, not the receiver.
    copy.m_installID = VeldaneInstallMetrics(m_appSlug).installID();
    return copy;
}
