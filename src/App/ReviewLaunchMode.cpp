/*
 * Turns the command line into one review mode, and that mode into the onboarding step its window
 * opens on; SingleInstance uses both when it decides what a second start forwards.
 */
#include "App/ReviewLaunchMode.h"

#include <utility>

ReviewLaunchMode ReviewLaunch::fromArguments(const QStringList& arguments) {
    static const std::pair<const char*, ReviewLaunchMode> switches[] = {
        {"--show-permissions", ReviewLaunchMode::permissions}, {"--show-demo", ReviewLaunchMode::demo},
        {"--show-settings", ReviewLaunchMode::settings},       {"--show-sign-in", ReviewLaunchMode::signIn},
        {"--show-onboarding", ReviewLaunchMode::onboarding},
    };
    // The loop walks the table, not the arguments, so the table's order wins when several switches
    // are given, whatever their order on the command line.
    for (const auto& [name, mode] : switches) {
        if (arguments.contains(QLatin1String(name))) {
            return mode;
        }
    }
    return ReviewLaunchMode::none;
}

std::optional<LoginFirstStep> ReviewLaunch::initialStep(ReviewLaunchMode mode) {
    switch (mode) {
    case ReviewLaunchMode::onboarding:
    case ReviewLaunchMode::signIn:
        return LoginFirstStep::signIn;
    case ReviewLaunchMode::permissions:
        return LoginFirstStep::permissions;
    case ReviewLaunchMode::demo:
        return LoginFirstStep::demo;
    case ReviewLaunchMode::none:
    case ReviewLaunchMode::settings:
        break;
    }
    return std::nullopt;
}
