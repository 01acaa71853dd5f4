#pragma once

#include "VeldaneAccount/VeldaneConfig.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The JSON bodies of the identity requests (snake_case keys). A required field is always
// written; an optional one is left out when absent, never written as null.
namespace IdentityRequestBodies {
// The caller's install identifier, else the configuration's.
QJsonObject exchangeBody(const VeldaneConfig& config, const QString& code,
                         const std::optional<QString>& codeVerifier,
                         const std::optional<QString>& redirectUri, const std::optional<QString>& installID);
QJsonObject refreshBody(const VeldaneConfig& config, const QString& refreshToken);
QJsonObject appleAuthcodeBody(const VeldaneConfig& config, const QString& authorizationCode,
                              const std::optional<QString>& identityToken,
                              const std::optional<QString>& installID);
QJsonObject appDataTokenBody(const VeldaneConfig& config);
} // namespace IdentityRequestBodies
