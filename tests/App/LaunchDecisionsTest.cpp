// The pure decisions of a launch: review switches, the route's first screen, reopen, and the
// URL scheme's sign-in returns.
#include "App/LaunchRouting.h"
#include "App/ReviewLaunchMode.h"
#include "App/URLSchemeRouter.h"

#include <gtest/gtest.h>

namespace {

// Each case gives the arguments, the mode expected, and the first login step that mode implies.
// Precedence does not follow argument order: demo beats onboarding, settings beats sign-in, and
// permissions beats settings even when it comes later. The last case shows that a switch with
// extra characters after or before it, or a bare "--show", is not taken.
TEST(ReviewLaunchModeTest, FirstSwitchInTheFixedOrderWinsAndOnlyWholeArguments) {
    const struct {
        QStringList arguments;
        ReviewLaunchMode mode;
        // Empty when the mode shows no login step, as for none and settings.
        std::optional<LoginFirstStep> step;
    } cases[] = {
        {{}, ReviewLaunchMode::none, std::nullopt},
        {{"--show-onboarding"}, ReviewLaunchMode::onboarding, LoginFirstStep::signIn},
        {{"--show-sign-in"}, ReviewLaunchMode::signIn, LoginFirstStep::signIn},
        {{"--show-permissions"}, ReviewLaunchMode::permissions, LoginFirstStep::permissions},
        {{"--show-demo"}, ReviewLaunchMode::demo, LoginFirstStep::demo},
        {{"--show-settings"}, ReviewLaunchMode::settings, std::nullopt},
        {{"--show-onboarding", "--show-demo"}, ReviewLaunchMode::demo, LoginFirstStep::demo},
        {{"--show-sign-in", "--show-settings"}, ReviewLaunchMode::settings, std::nullopt},
        {{"--show-settings", "--show-permissions"},
         ReviewLaunchMode::permissions,
         LoginFirstStep::permissions},
        {{"--show-demos", "x--show-settings", "--show"}, ReviewLaunchMode::none, std::nullopt},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.arguments.join(QLatin1Char(' ')).toStdString());
        // The step and the active flag are derived from the parsed mode alone, so all three checks
        // follow from this one call.
        const ReviewLaunchMode mode = ReviewLaunch::fromArguments(entry.arguments);
        EXPECT_EQ(mode, entry.mode);
        EXPECT_EQ(ReviewLaunch::initialStep(mode), entry.step);
        // A mode counts as active exactly when it is not none.
        EXPECT_EQ(ReviewLaunch::isActive(mode), entry.mode != ReviewLaunchMode::none);
    }
}

// The permission check is passed as a callback, so launchStep can decide the step without asking
// about permissions where the answer does not matter.
TEST(LaunchRoutingTest, LaunchShowsTheStepForTheRoute) {
    constexpr auto none = std::nullopt;
    const struct {
        LaunchRoute route;
        bool onboarded;
        bool atLogin;
        bool permissionsMissing;
        std::optional<LoginFirstStep> step;
    } cases[] = {
        // Nobody signed in: sign-in, whether or not onboarding was done before.
        {LaunchRoute::signIn, false, false, false, LoginFirstStep::signIn},
        {LaunchRoute::signIn, true, false, true, LoginFirstStep::signIn},
        // Signed in and onboarded: the tray only.
        {LaunchRoute::app, true, false, true, none},
        // Signed in, onboarding unfinished: permissions while access is missing, else the demo.
        {LaunchRoute::app, false, false, true, LoginFirstStep::permissions},
        {LaunchRoute::app, false, false, false, LoginFirstStep::demo},
        // A launch at login shows nothing, whatever the route.
        {LaunchRoute::signIn, false, true, true, none},
        {LaunchRoute::app, false, true, true, none},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(testing::Message()
                     << "route " << int(entry.route) << " onboarded " << entry.onboarded << " atLogin "
                     << entry.atLogin << " missing " << entry.permissionsMissing);
        // Counts the callback's calls, so the test can check when permissions are actually asked
        // about.
        int permissionChecks = 0;
        const auto step = LaunchRouting::launchStep(entry.route, entry.onboarded, entry.atLogin, [&] {
            ++permissionChecks;
            return entry.permissionsMissing;
        });
        EXPECT_EQ(step, entry.step);
        // The permission is asked about only where it decides the step.
        const bool decides = entry.route == LaunchRoute::app && !entry.onboarded && !entry.atLogin;
        // For example, route app, not onboarded and not at login asks exactly once. A launch at
        // login asks zero times even when permissions are missing, and so does the sign-in route.
        EXPECT_EQ(permissionChecks, decides ? 1 : 0);
    }
}

// Review mode always gives none. Otherwise a visible window brings onboarding forward whatever the
// onboarding state. With no window, an onboarded user gets the menu and anyone else is routed to
// onboarding.
TEST(LaunchRoutingTest, ReopenFollowsTheOpenWindowThenOnboardingState) {
    using LaunchRouting::ReopenAction;
    const struct {
        bool review;
        bool windowVisible;
        bool onboarded;
        ReopenAction action;
    } cases[] = {
        {true, true, true, ReopenAction::none},
        {true, false, false, ReopenAction::none},
        {false, true, true, ReopenAction::bringOnboardingForward},
        {false, true, false, ReopenAction::bringOnboardingForward},
        {false, false, true, ReopenAction::openMenuBarMenu},
        {false, false, false, ReopenAction::routeToOnboarding},
    };
    for (const auto& entry : cases) {
        // The three flags print as a run of 0s and 1s, naming the failing case.
        EXPECT_EQ(LaunchRouting::reopenAction(entry.review, entry.windowVisible, entry.onboarded),
                  entry.action)
            << entry.review << entry.windowVisible << entry.onboarded;
    }
}

// Scheme and host match without regard to case. Only auth with a callback path, auth-callback, or
// signed-in is taken. Other hosts, a missing authority, a similar scheme or no scheme at all are
// refused.
TEST(URLSchemeRouterTest, OnlySignInReturnsOfOurSchemeAreTaken) {
    const struct {
        const char* url;
        bool taken;
    } cases[] = {
        {"quillshot://auth/callback?code=x&state=y", true},
        {"quillshot://auth-callback?code=x", true},
        {"quillshot://signed-in", true},
        {"QUILLSHOT://AUTH/callback?code=x", true},
        {"QuillShot://Signed-In", true},
        {"quillshot://settings", false},
        {"quillshot://authorize/callback", false},
        {"quillshot:auth", false},
        {"quillshot:///callback", false},
        {"https://auth/callback", false},
        {"quillshotx://auth/callback", false},
        {"auth/callback", false},
    };
    for (const auto& entry : cases) {
        // With no scheme, "auth/callback" parses as a relative URL, so it is refused.
        EXPECT_EQ(URLSchemeRouter::isSignInReturn(QUrl(QString::fromLatin1(entry.url))), entry.taken)
            << entry.url;
    }
}

} // namespace
