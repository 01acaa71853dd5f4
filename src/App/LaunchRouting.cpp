/*
 * Pure decisions that turn a route, flags and a permission check into an onboarding step or a
 * reopen action; the only side effects are whatever the permission callback does.
 */
#include "App/LaunchRouting.h"

LoginFirstStep LaunchRouting::stepForRoute(LaunchRoute route,
                                           const std::function<bool()>& requiredPermissionsMissing) {
    if (route == LaunchRoute::signIn) {
        return LoginFirstStep::signIn;
    }
    // The callback runs only here, after the sign-in route has been excluded.
    return requiredPermissionsMissing() ? LoginFirstStep::permissions : LoginFirstStep::demo;
}

std::optional<LoginFirstStep>
LaunchRouting::launchStep(LaunchRoute route, bool hasCompletedOnboarding, bool autoLaunchedAtLogin,
                          const std::function<bool()>& requiredPermissionsMissing) {
    // A launch at login never shows a window, whoever is signed in.
    if (autoLaunchedAtLogin) {
        return std::nullopt;
    }
    // Example: route app with onboarding done shows nothing, while route app before onboarding is
    // done falls through to the permissions or demo step.
    if (route == LaunchRoute::app && hasCompletedOnboarding) {
        return std::nullopt;
    }
    return stepForRoute(route, requiredPermissionsMissing);
}

LaunchRouting::ReopenAction LaunchRouting::reopenAction(bool reviewLaunch, bool onboardingWindowVisible,
                                                        bool hasCompletedOnboarding) {
    // Checked in this order, so a review launch ignores a visible onboarding window, and the tray
    // menu opens only when no onboarding window is visible.
    if (reviewLaunch) {
        return ReopenAction::none;
    }
    if (onboardingWindowVisible) {
        return ReopenAction::bringOnboardingForward;
    }
    if (hasCompletedOnboarding) {
        return ReopenAction::openMenuBarMenu;
    }
    return ReopenAction::routeToOnboarding;
}
