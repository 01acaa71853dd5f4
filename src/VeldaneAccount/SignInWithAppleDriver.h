#pragma once

#include "VeldaneAccount/VeldaneConfig.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// Sign in with Apple: what Apple hands back for the identity service's code exchange. The
// desktop has no native Apple ID sheet, so this driver reports itself unavailable and fails;
// the application sends the Apple button through the browser sign-in with the provider hint
// "apple" instead. The interface stays so the manager's Apple path can run on another driver.
class SignInWithAppleDriver {
public:
    struct AppleAuthorization {
        QString authorizationCode;
        std::optional<QString> identityToken;
        QString userIdentifier;
        std::optional<QString> givenName;
        std::optional<QString> familyName;
        std::optional<QString> email;
    };

    explicit SignInWithAppleDriver(VeldaneConfig config);
    virtual ~SignInWithAppleDriver() = default;

    // False on the desktop.
    virtual bool isAvailable() const { return false; }
    // Throws VeldaneError: authorizationCancelled when the user closed the sheet, otherwise
    // authorizationFailed; here always authorizationFailed("siwa_unavailable").
    virtual QCoro::Task<AppleAuthorization> authorize(QWidget* window);

    const VeldaneConfig& config() const { return m_config; }

private:
    VeldaneConfig m_config;
};
