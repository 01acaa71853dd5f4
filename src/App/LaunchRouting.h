#pragma once

#include "Models/LaunchRoute.h"
#include "Onboarding/LoginFirstStep.h"

#include <functional>
#include <optional>

// Where a launch or a reopen leads once the route is known.
namespace LaunchRouting {
// The onboarding step to open for a route: sign-in when nobody is signed in; otherwise the
// permissions step while Screen Recording access is missing, else the demo. The permission is
// only asked about when it matters.
LoginFirstStep stepForRoute(LaunchRoute route, const std::function<bool()>& requiredPermissionsMissing);

// What a normal launch shows: nothing at a launch at login, nothing once onboarding is done and
// someone is signed in, else the step for the route.
std::optional<LoginFirstStep> launchStep(LaunchRoute route, bool hasCompletedOnboarding,
                                         bool autoLaunchedAtLogin,
                                         const std::function<bool()>& requiredPermissionsMissing);

enum class ReopenAction {
    // A review launch leaves reopen to the desktop.
    none,
    bringOnboardingForward,
    openMenuBarMenu,
    // Evaluate the launch route and open the onboarding step for it.
    routeToOnboarding,
};
ReopenAction reopenAction(bool reviewLaunch, bool onboardingWindowVisible, bool hasCompletedOnboarding);
} // namespace LaunchRouting
