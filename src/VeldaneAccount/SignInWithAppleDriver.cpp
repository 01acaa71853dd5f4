/*
 * Keeps the configuration it is given, and fails every authorization with siwa_unavailable.
 */
#include "VeldaneAccount/SignInWithAppleDriver.h"

#include "VeldaneAccount/VeldaneError.h"

SignInWithAppleDriver::SignInWithAppleDriver(VeldaneConfig config)
    : m_config(std::move(config))
{
}

QCoro::Task<SignInWithAppleDriver::AppleAuthorization> SignInWithAppleDriver::authorize(QWidget*)
{
    throw VeldaneError::authorizationFailed(QStringLiteral("siwa_unavailable"));
    // co_return makes this body a coroutine, so the error reaches the caller through the returned
    // task.
    co_return AppleAuthorization{};
}
