#pragma once

#include "Onboarding/LoginFirstStep.h"

#include <QStringList>

#include <optional>

// Command-line switches that open one screen for review; closing it quits the app.
enum class ReviewLaunchMode { none, onboarding, signIn, permissions, demo, settings };

namespace ReviewLaunch {
// The first switch present in the order "--show-permissions", "--show-demo", "--show-settings",
// "--show-sign-in", "--show-onboarding" decides; a switch must be a whole argument.
ReviewLaunchMode fromArguments(const QStringList& arguments);
// The onboarding step the mode opens; none for `none` and `settings`.
std::optional<LoginFirstStep> initialStep(ReviewLaunchMode mode);
inline bool isActive(ReviewLaunchMode mode) {
    return mode != ReviewLaunchMode::none;
}
} // namespace ReviewLaunch
