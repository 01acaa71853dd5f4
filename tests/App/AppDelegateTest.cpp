// The delegate's launch, reopen, URL and notification handling, with services in memory and a
// fake desktop.
#include "App/AppDelegate.h"
#include "support/ScopedAnalytics.h"
#include "App/AppNotifications.h"
#include "App/HostedWindow.h"
#include "Onboarding/LoginFirstFlowModel.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/FakeSleepMonitor.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "support/DelegateServices.h"
#include "support/ScopedQuit.h"

#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <optional>

namespace {

using std::chrono::milliseconds;
using Policy = AppChrome::ActivationPolicy;

// Each test builds its delegate through start(), which swaps the quit, environment, clock, sleep
// and sign-in hooks for fields of this fixture, so a test steers or reads them directly.
class AppDelegateTest : public testing::Test {
protected:
    // The delegate goes first, and the static shared pointer, which applicationDidFinishLaunching
    // sets to the delegate, is cleared after it so the next test never sees a pointer to a
    // destroyed object.
    void TearDown() override {
        delegate.reset();
        AppDelegate::shared = nullptr;
    }

    // A delegate on a fake clock: each restore poll advances it at once, and the launch restore
    // finishes when the clock reaches restoreAt.
    AppDelegate& start(DelegateServices& services, QStringList arguments = {}) {
        // The program name takes the first slot, so switches such as --background arrive after it
        // as they would from a real command line.
        arguments.prepend(QStringLiteral("quillshot"));
        delegate = std::make_unique<AppDelegate>(chrome, arguments);
        // Quitting only bumps a counter, so tests can assert how many times the app asked to end
        // while the test process keeps running.
        delegate->terminate = [this] { ++terminations; };
        // Only names listed in the fixture's environment exist for the delegate;
        // TestHarnessVariable... relies on this to fake the harness variable.
        delegate->environmentHas = [this](const char* name) {
            return environment.contains(QLatin1String(name));
        };
        services.accountSessionService.now = [this] {
            return AccountSessionService::Clock::time_point(fakeNow);
        };
        // The fake sleep advances the clock by the requested step and counts one poll; once the
        // clock reaches restoreAt it runs launchRoute, which completes the restore. With restoreAt
        // 230 ms and 50 ms steps, poll 4 ends at 200 ms (too early) and poll 5 at 250 ms, so
        // routing starts after 5 polls.
        services.accountSessionService.sleep = [this, &services](milliseconds duration) -> QCoro::Task<> {
            fakeNow += duration;
            ++polls;
            if (restoreAt && fakeNow >= *restoreAt) {
                (void)services.accountSessionService.launchRoute();
            }
            co_return;
        };
        // Each URL handed over is recorded in order, and signInPending decides whether the account
        // side accepts it.
        delegate->resumeSignIn = [this](const QUrl& url) {
            resumed.append(url);
            return signInPending;
        };
        // The delegate owns the monitor; the raw pointer stays valid only until delegate is reset.
        auto monitor = std::make_unique<FakeSleepMonitor>();
        sleepMonitor = monitor.get();
        delegate->setSleepMonitor(std::move(monitor));
        return *delegate;
    }

    // Runs the launch callback and waits for its routing to end.
    [[nodiscard]] static bool launchRouted(AppDelegate& app) {
        // The spy exists before the call because routing can finish inside
        // applicationDidFinishLaunching, where the count is already 1, or later, which the
        // two-second wait covers.
        QSignalSpy finished(&app, &AppDelegate::launchTaskFinished);
        app.applicationDidFinishLaunching();
        return finished.count() == 1 || finished.wait(2000);
    }

    // An empty title stands for no onboarding window, so cases that expect no window compare
    // against an empty QString.
    static QString onboardingTitle(const AppDelegate& delegate) {
        return delegate.onboardingWindow() ? delegate.onboardingWindow()->windowTitle() : QString();
    }

    FakeAppChrome chrome;
    std::unique_ptr<AppDelegate> delegate;
    FakeSleepMonitor* sleepMonitor = nullptr;
    QStringList environment;
    milliseconds fakeNow{0};
    int polls = 0;
    // nullopt means the fake sleep never completes the restore.
    std::optional<milliseconds> restoreAt;
    QList<QUrl> resumed;
    bool signInPending = false;
    int terminations = 0;
    ScopedAnalytics recorded;
    // Declared after recorded because members initialize in declaration order; this pointer shares
    // recorded's client.
    std::shared_ptr<RecordingAnalyticsClient> analytics = recorded.client;
};

TEST_F(AppDelegateTest, LaunchWaitsForTheSessionRestoreInFiftyMillisecondStepsForAtMostThreeSeconds) {
    const struct {
        std::optional<milliseconds> restoreAt;
        int polls;
    } cases[] = {
        {milliseconds(0), 0},   // already restored: no wait at all
        {milliseconds(200), 4}, // routing starts at the next poll after the restore
        {milliseconds(230), 5},
        {std::nullopt, 60}, // never restored: routing goes ahead after 3 s
    };
    // Each case resets the clock and poll count, since the fixture fields outlive a single
    // iteration.
    for (const auto& entry : cases) {
        DelegateServices services;
        fakeNow = milliseconds(0);
        polls = 0;
        restoreAt = entry.restoreAt;
        // A zero restoreAt is satisfied before launch, so routing should start without any sleep.
        if (entry.restoreAt == milliseconds(0)) {
            (void)services.accountSessionService.launchRoute();
        }
        AppDelegate& app = start(services);
        ASSERT_TRUE(launchRouted(app));
        EXPECT_EQ(polls, entry.polls);
        // Every poll must be one 50 ms step: 60 polls give the 3 s limit, 4 polls 200 ms.
        EXPECT_EQ(fakeNow, milliseconds(entry.polls * 50));
        // The hooks capture services by reference, so the delegate is destroyed before services
        // leaves scope.
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, LaunchRoutesToTheFirstScreen) {
    const struct {
        const char* name;
        bool attachBridge;
        bool onboarded;
        bool atLogin;
        QString title;
    } cases[] = {
        {"nobody signed in", true, false, false, QStringLiteral("Sign in to Quillshot")},
        {"nobody signed in, onboarded before", true, true, false, QStringLiteral("Sign in to Quillshot")},
        // Without an account bridge the session holder routes by the onboarding flag.
        {"onboarded", false, true, false, QString()},
        {"launch at login", true, false, true, QString()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), entry.onboarded}});
        // With the bridge attached a signed-out user routes to sign-in even when onboarded before.
        if (entry.attachBridge) {
            services.accountSessionService.attach(&services.bridge);
        }
        AppDelegate& app =
            start(services, entry.atLogin ? QStringList{QStringLiteral("--background")} : QStringList{});
        ASSERT_TRUE(launchRouted(app));
        EXPECT_EQ(onboardingTitle(app), entry.title);
        // The route was evaluated in every case, so the account state is current.
        EXPECT_TRUE(services.accountSessionService.didCompleteLaunchRestore());
        // A shown window makes the app a regular application; with no window it stays an
        // accessory.
        EXPECT_EQ(chrome.activationPolicy(), entry.title.isEmpty() ? Policy::accessory : Policy::regular);
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, LaunchWithoutASessionHolderShowsNothing) {
    DelegateServices services;
    // With no session holder the launch ends synchronously: the finished signal is already
    // counted, nothing polls and nothing opens.
    AppDelegate::sharedAccountSessionService = nullptr;
    AppDelegate& app = start(services);
    QSignalSpy finished(&app, &AppDelegate::launchTaskFinished);
    app.applicationDidFinishLaunching();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(app.onboardingWindow(), nullptr);
    EXPECT_EQ(polls, 0);
}

TEST_F(AppDelegateTest, TestHarnessVariableStopsTheLaunchAfterTheMenus) {
    DelegateServices services;
    environment = {QStringLiteral("XCTestConfigurationFilePath")};
    // Setting regular and zeroing the counter afterwards means any policy change made by the
    // launch would show up as a nonzero count.
    chrome.setActivationPolicy(Policy::regular);
    chrome.policyChanges = 0;
    AppDelegate& app = start(services);
    QSignalSpy finished(&app, &AppDelegate::launchTaskFinished);

    app.applicationDidFinishLaunching();
    EXPECT_EQ(AppDelegate::shared, &app);
    EXPECT_EQ(chrome.policyChanges, 0);
    EXPECT_EQ(finished.count(), 0);
    // No observers either.
    Q_EMIT AppNotifications::shared().quillshotRelaunchOnboarding();
    EXPECT_EQ(app.onboardingWindow(), nullptr);
}

TEST_F(AppDelegateTest, ReviewSwitchOpensItsScreenWithoutRoutingAndClosingItQuits) {
    const struct {
        const char* argument;
        QString onboardingTitle;
    } cases[] = {
        {"--show-onboarding", QStringLiteral("Sign in to Quillshot")},
        {"--show-sign-in", QStringLiteral("Sign in to Quillshot")},
        {"--show-permissions", QStringLiteral("Set up Quillshot")},
        {"--show-demo", QStringLiteral("Try Quillshot")},
        {"--show-settings", QString()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.argument);
        DelegateServices services;
        terminations = 0;
        AppDelegate& app = start(services, {QString::fromLatin1(entry.argument)});
        QSignalSpy routed(&app, &AppDelegate::launchTaskFinished);
        app.applicationDidFinishLaunching();

        QWidget* window = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // An empty expected title marks the settings switch, whose screen is the settings
                // window rather than onboarding.
                window = entry.onboardingTitle.isEmpty() ? static_cast<QWidget*>(app.settingsWindow())
                                                         : static_cast<QWidget*>(app.onboardingWindow());
                return window && window->isVisible();
            },
            3000));
        if (!entry.onboardingTitle.isEmpty()) {
            EXPECT_EQ(window->windowTitle(), entry.onboardingTitle);
        }
        // Review switches open their screen directly, so the launch routing neither emits its
        // signal nor polls the clock.
        EXPECT_EQ(routed.count(), 0);
        EXPECT_EQ(polls, 0);

        window->close();
        // Closing the only review screen ends the app exactly once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return terminations == 1; }, 3000));
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, OutsideAReviewLaunchClosingTheLastWindowKeepsTheAppRunning) {
    DelegateServices services;
    services.accountSessionService.attach(&services.bridge);
    AppDelegate& app = start(services);
    ASSERT_TRUE(launchRouted(app));
    ASSERT_TRUE(app.onboardingWindow());

    app.onboardingWindow()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.onboardingWindow() == nullptr; }, 2000));
    // The short wait gives any queued quit a chance to run before the count is checked.
    QTest::qWait(20);
    EXPECT_EQ(terminations, 0);
}

TEST_F(AppDelegateTest, ClosingTheOnboardingRightAfterTheDemoCaptureStillFinishesIt)
{
    DelegateServices services;
    AppDelegate& app = start(services);
    // The demo step is opened directly, without a launch route.
    app.presentLoginFirstFlow(LoginFirstStep::demo);
    ASSERT_TRUE(app.onboardingWindow());
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(QImage(8, 8, QImage::Format_RGB32), QUrl());
    app.onboardingWindow()->close();
    // The completion flag is already saved when the window closes right after the capture
    // notification.
    EXPECT_EQ(services.defaults().boolValue(QStringLiteral("hasCompletedOnboardingV3")), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.onboardingWindow() == nullptr; }, 2000));
    // The finish the capture had started finds nothing more to do.
    QTest::qWait(1700);
    int completed = 0;
    for (const auto& event : analytics->events()) {
        completed += event.name == QStringLiteral("quillshot_onboarding_completed") ? 1 : 0;
    }
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(terminations, 0);
}

TEST_F(AppDelegateTest, ReopenAfterALoginLaunchRoutesToOnboardingOrOpensTheTrayMenu) {
    // A --background launch opens no window; reopening then shows sign-in for a user who never
    // onboarded and the tray menu for one who did.
    for (const bool onboarded : {false, true}) {
        SCOPED_TRACE(onboarded ? "onboarded" : "not onboarded");
        DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), onboarded}});
        services.accountSessionService.attach(&services.bridge);
        chrome.statusMenuOpenings = 0;
        AppDelegate& app = start(services, {QStringLiteral("--background")});
        ASSERT_TRUE(launchRouted(app));
        ASSERT_EQ(app.onboardingWindow(), nullptr);

        app.applicationShouldHandleReopen();
        if (onboarded) {
            EXPECT_EQ(chrome.statusMenuOpenings, 0) << "the menu opens 0.45 s later";
            // The tray menu opens after a delay, hence zero right after the reopen and one within
            // three seconds.
            EXPECT_TRUE(QTest::qWaitFor([&] { return chrome.statusMenuOpenings == 1; }, 3000));
            EXPECT_EQ(app.onboardingWindow(), nullptr);
        } else {
            ASSERT_TRUE(QTest::qWaitFor([&] { return app.onboardingWindow() != nullptr; }, 3000));
            EXPECT_EQ(onboardingTitle(app), QStringLiteral("Sign in to Quillshot"));
        }
        delegate.reset();
    }
}

TEST_F(AppDelegateTest, ReopenBringsTheOpenWindowForwardWithoutASecondOne) {
    DelegateServices services;
    services.accountSessionService.attach(&services.bridge);
    AppDelegate& app = start(services);
    ASSERT_TRUE(launchRouted(app));
    HostedWindow* window = app.onboardingWindow();
    ASSERT_TRUE(window);
    // Accessory is forced so the reopen has to restore the regular policy itself.
    chrome.setActivationPolicy(Policy::accessory);

    // Two reopens must keep the same window and log onboarding_started only once.
    app.applicationShouldHandleReopen();
    app.applicationShouldHandleReopen();
    QTest::qWait(20);
    EXPECT_EQ(app.onboardingWindow(), window);
    EXPECT_EQ(chrome.activationPolicy(), Policy::regular);
    EXPECT_EQ(analytics->eventNames().count(QStringLiteral("quillshot_onboarding_started")), 1);
}

TEST_F(AppDelegateTest, ReopenInAReviewLaunchIsLeftToTheDesktop) {
    DelegateServices services;
    AppDelegate& app = start(services, {QStringLiteral("--show-settings")});
    app.applicationDidFinishLaunching();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.settingsWindow() != nullptr; }, 2000));
    app.settingsWindow()->hide();
    app.applicationShouldHandleReopen();
    // Longer than the tray menu delay, so a menu opening late would be caught.
    QTest::qWait(600);
    EXPECT_EQ(app.onboardingWindow(), nullptr);
    EXPECT_EQ(chrome.statusMenuOpenings, 0);
}

TEST_F(AppDelegateTest, SignInReturnsGoToTheAccountManagerUnchangedAndInOrder) {
    DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), true}});
    AppDelegate& app = start(services);
    app.applicationDidFinishLaunching();
    chrome.setActivationPolicy(Policy::accessory);

    const QList<QUrl> urls = {
        QUrl(QStringLiteral("https://auth/callback?code=a")),
        QUrl(QStringLiteral("QUILLSHOT://Auth/callback?code=AbC&state=XyZ")),
        QUrl(QStringLiteral("quillshot://settings")),
        QUrl(QStringLiteral("quillshot://signed-in?state=2")),
    };
    // Nothing pending: handed over, refused, and the policy stays.
    app.application(urls);
    // resumeSignIn returned false for both, so the policy below stays accessory.
    ASSERT_EQ(resumed.size(), 2);
    // The query keeps its original letter case when handed over.
    EXPECT_EQ(resumed[0].query(), QStringLiteral("code=AbC&state=XyZ"));
    EXPECT_EQ(resumed[0].path(), QStringLiteral("/callback"));
    EXPECT_EQ(resumed[1], urls[3]);
    EXPECT_EQ(chrome.activationPolicy(), Policy::accessory);

    // A browser sign-in in flight takes it: the app comes forward as a regular application.
    signInPending = true;
    app.application({urls[1]});
    EXPECT_EQ(chrome.activationPolicy(), Policy::regular);
}

TEST_F(AppDelegateTest, WithoutAnAccountBridgeASignInReturnIsIgnored) {
    DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), true}});
    // With no bridge and no resume hook, a sign-in return must change nothing, not even the
    // policy.
    AppDelegate::sharedVeldaneAccountBridge = nullptr;
    AppDelegate& app = start(services);
    delegate->resumeSignIn = nullptr;
    app.applicationDidFinishLaunching();
    chrome.setActivationPolicy(Policy::accessory);
    app.application({QUrl(QStringLiteral("quillshot://auth/callback?code=x"))});
    EXPECT_EQ(chrome.activationPolicy(), Policy::accessory);
}

TEST_F(AppDelegateTest, ForwardedMessagesWaitForTheLaunchAndReachTheirHandlers) {
    DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), true}});
    AppDelegate& app = start(services);
    // Messages that arrive before the launch are held and replayed after it; the unknown "bogus"
    // one is skipped.
    app.handleInstanceMessages({QStringLiteral("open-url quillshot://auth/callback?code=x&state=y"),
                                QStringLiteral("bogus"), QStringLiteral("reopen")});
    EXPECT_TRUE(resumed.isEmpty());

    app.applicationDidFinishLaunching();
    // Only the open-url message reaches sign-in, with its URL unchanged.
    ASSERT_EQ(resumed.size(), 1);
    EXPECT_EQ(resumed[0], QUrl(QStringLiteral("quillshot://auth/callback?code=x&state=y")));
    // Reopen with onboarding done opens the tray menu.
    EXPECT_TRUE(QTest::qWaitFor([&] { return chrome.statusMenuOpenings == 1; }, 3000));

    // A second start with a review switch only brings the app forward: nothing new opens.
    app.handleInstanceMessages({QStringLiteral("activate")});
    QTest::qWait(20);
    EXPECT_EQ(app.onboardingWindow(), nullptr);
    EXPECT_EQ(app.settingsWindow(), nullptr);

    // A switch of the welcome window opens it at its step, not at whatever it showed before.
    app.handleInstanceMessages({QStringLiteral("show-step permissions")});
    ASSERT_TRUE(app.flowModel());
    EXPECT_EQ(app.flowModel()->step(), LoginFirstStep::permissions);
    app.handleInstanceMessages({QStringLiteral("show-step nonsense")});
    EXPECT_EQ(app.flowModel()->step(), LoginFirstStep::permissions);
}

// A second start while the app quits with nobody to answer: nothing it asks for opens.
TEST_F(AppDelegateTest, ForwardedMessagesDuringAQuitOpenNothing) {
    DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), true}});
    AppDelegate& app = start(services);
    app.applicationDidFinishLaunching();
    // The test expects every message below to be ignored while quit is in scope: no tray menu, no
    // flow model, no sign-in resume.
    const ScopedQuit quit;
    app.handleInstanceMessages({QStringLiteral("reopen"), QStringLiteral("show-step permissions"),
                                QStringLiteral("open-url quillshot://auth/callback?code=x&state=y")});
    QTest::qWait(50);
    EXPECT_EQ(chrome.statusMenuOpenings, 0);
    EXPECT_EQ(app.flowModel(), nullptr);
    EXPECT_TRUE(resumed.isEmpty());
}

TEST_F(AppDelegateTest, RelaunchOnboardingOpensSignInOrOnlyFrontsTheOpenWindow) {
    DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), true}});
    AppDelegate& app = start(services);
    app.applicationDidFinishLaunching();

    // With no onboarding window open, the relaunch opens the flow at its sign-in step.
    Q_EMIT AppNotifications::shared().quillshotRelaunchOnboarding();
    ASSERT_TRUE(app.flowModel());
    EXPECT_EQ(app.flowModel()->step(), LoginFirstStep::signIn);

    app.flowModel()->go(LoginFirstStep::permissions);
    app.flowModel()->setErrorMessage(QStringLiteral("Try again"));
    HostedWindow* window = app.onboardingWindow();
    // A second relaunch only fronts the open window: its step and error message stay as the user
    // left them.
    Q_EMIT AppNotifications::shared().quillshotRelaunchOnboarding();
    EXPECT_EQ(app.onboardingWindow(), window);
    EXPECT_EQ(app.flowModel()->step(), LoginFirstStep::permissions);
    EXPECT_EQ(app.flowModel()->errorMessage(), QStringLiteral("Try again"));
}

TEST_F(AppDelegateTest, SelectSettingsPaneOpensSettingsAtThePaneAndIgnoresUnknownPanes) {
    DelegateServices services({{QStringLiteral("hasCompletedOnboardingV3"), true}});
    AppDelegate& app = start(services);
    app.applicationDidFinishLaunching();

    // 42 matches no pane, so nothing opens.
    Q_EMIT AppNotifications::shared().quillshotSelectSettingsPane(static_cast<SettingsPane>(42));
    EXPECT_EQ(app.settingsWindow(), nullptr);

    Q_EMIT AppNotifications::shared().quillshotSelectSettingsPane(SettingsPane::recording);
    ASSERT_TRUE(app.settingsWindow());
    EXPECT_TRUE(app.settingsWindow()->isVisible());
    // The recording pane is the settings tab at index 1.
    EXPECT_EQ(app.settingsTabController()->currentIndex(), 1);
}

} // namespace
