// The onboarding and settings windows: how they are built, reused and closed, and the
// activation policy around them.
#include "App/HostedWindow.h"
#include "App/OnboardingWindowHost.h"
#include "App/SettingsWindowHost.h"
#include "Onboarding/LoginFirstFlowModel.h"
#include "Onboarding/LoginFirstFlowView.h"
#include "Platform/FakeAppChrome.h"
#include "Platform/RecordingSystemLog.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "support/DelegateServices.h"

#include <QGuiApplication>
#include <QMenuBar>
#include "support/ScopedAnalytics.h"

#include <QScreen>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Policy = AppChrome::ActivationPolicy;

// Each test gets a fresh FakeAppChrome, whose activation policy and policyChanges count the tests
// check. It also gets a recording analytics client from ScopedAnalytics.
class WindowHostsTest : public testing::Test {
protected:
    // Counts only the onboarding-started event. A rise means a fresh flow was built, and no change
    // means an existing window was only brought forward.
    int onboardingStarts() const {
        return int(analytics->eventNames().count(QStringLiteral("quillshot_onboarding_started")));
    }

    DelegateServices services;
    FakeAppChrome chrome;
    ScopedAnalytics recorded;
    // Reads `recorded.client`, so `recorded` must stay declared above this member to be
    // initialised first.
    std::shared_ptr<RecordingAnalyticsClient> analytics = recorded.client;
};

TEST_F(WindowHostsTest, OnboardingWindowIsBuiltOnceAndMovedBetweenSteps) {
    OnboardingWindowHost host(chrome);
    host.present(LoginFirstStep::permissions);
    HostedWindow* window = host.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Set up Quillshot"));
    EXPECT_EQ(
        window->centralWidget()->size(),
        OnboardingWindowHost::windowSize(LoginFirstStep::permissions, QGuiApplication::primaryScreen()));
    // Presenting onboarding switches the chrome to the regular policy.
    EXPECT_EQ(chrome.activationPolicy(), Policy::regular);
    EXPECT_EQ(onboardingStarts(), 1);

    // The same step: only brought forward, messages untouched.
    host.flowModel()->setErrorMessage(QStringLiteral("Denied"));
    // Set to accessory by hand, so the check below shows that presenting the same step again puts
    // the regular policy back.
    chrome.setActivationPolicy(Policy::accessory);
    host.present(LoginFirstStep::permissions);
    EXPECT_EQ(host.window(), window);
    EXPECT_EQ(host.flowModel()->errorMessage(), QStringLiteral("Denied"));
    EXPECT_EQ(chrome.activationPolicy(), Policy::regular);

    // Another step: the flow moves there, its messages clear and the window is retitled.
    host.present(LoginFirstStep::demo);
    EXPECT_EQ(host.window(), window);
    EXPECT_EQ(host.flowModel()->step(), LoginFirstStep::demo);
    EXPECT_FALSE(host.flowModel()->errorMessage());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Try Quillshot"));
    // Still 1: moving the same window to another step does not count as a new start.
    EXPECT_EQ(onboardingStarts(), 1);
}

TEST_F(WindowHostsTest, OnboardingWindowIsCentredOnTheScreenAndCannotBeResized) {
    OnboardingWindowHost host(chrome);
    host.present(LoginFirstStep::signIn);
    HostedWindow* window = host.window();
    ASSERT_TRUE(window);
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = window->frameGeometry();
    // A tolerance of 1 allows for rounding when the width is odd. The vertical position is only
    // checked to lie inside the available area, not to be centred.
    EXPECT_LE(std::abs(frame.center().x() - visible.center().x()), 1);
    EXPECT_GE(frame.top(), visible.top());
    // Equal minimum and maximum sizes fix the window's size.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
}

TEST_F(WindowHostsTest, OnboardingNeedsItsFourServices) {
    OnboardingWindowHost host(chrome);
    // Clearing one of the services makes present refuse. No window is built, the policy is
    // untouched and no start is recorded.
    AppDelegate::sharedVeldaneAccountBridge = nullptr;
    host.present(LoginFirstStep::signIn);
    EXPECT_EQ(host.window(), nullptr);
    EXPECT_EQ(chrome.policyChanges, 0);
    EXPECT_EQ(onboardingStarts(), 0);
}

TEST_F(WindowHostsTest, ClosingOnboardingReturnsToTheTrayEvenWithSettingsOpen) {
    OnboardingWindowHost host(chrome);
    SettingsWindowHost settings(chrome);
    settings.log = nullptr;
    settings.open();
    host.present(LoginFirstStep::signIn);
    QSignalSpy closed(&host, &OnboardingWindowHost::closed);

    host.window()->close();
    // The closed signal may come only after the event loop has run, so the test waits for it for
    // up to 2000 ms.
    ASSERT_TRUE(closed.wait(2000));
    // Accessory is restored even though the settings window is still open.
    EXPECT_EQ(chrome.activationPolicy(), Policy::accessory);
    EXPECT_EQ(host.window(), nullptr);
    EXPECT_EQ(host.flowModel(), nullptr);

    // The next showing builds a fresh window and flow.
    host.present(LoginFirstStep::demo);
    ASSERT_TRUE(host.window());
    EXPECT_EQ(host.flowModel()->step(), LoginFirstStep::demo);
    // The rebuilt flow counts as a second start.
    EXPECT_EQ(onboardingStarts(), 2);
}

TEST_F(WindowHostsTest, ReplacedOnboardingWindowsCloseHandlingLeavesTheNewOneAlone) {
    OnboardingWindowHost host(chrome);
    host.present(LoginFirstStep::signIn);
    HostedWindow* old = host.window();

    // Closed, and shown again before the close has been dealt with.
    old->close();
    // The old window's close has not been handled yet when its replacement is built.
    host.present(LoginFirstStep::permissions);
    HostedWindow* replacement = host.window();
    ASSERT_NE(replacement, old);
    // Lets the old window's pending close handling run. The checks below show that it did not
    // clear or hide the replacement.
    QTest::qWait(50);

    EXPECT_EQ(host.window(), replacement);
    EXPECT_TRUE(replacement->isVisible());
    ASSERT_TRUE(host.flowModel());
    EXPECT_EQ(host.flowModel()->step(), LoginFirstStep::permissions);
    EXPECT_EQ(chrome.activationPolicy(), Policy::regular);
}

TEST_F(WindowHostsTest, CompletingTheFlowEndsOnboardingOnce) {
    OnboardingWindowHost host(chrome);
    int completions = 0;
    host.onComplete = [&] {
        ++completions;
        host.close();
    };
    host.present(LoginFirstStep::demo);
    QSignalSpy closed(&host, &OnboardingWindowHost::closed);
    host.flowView()->finishDemo(false);
    host.flowView()->finishDemo(true);
    // Two finishDemo calls produce a single completion.
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(closed.wait(2000));
}

TEST_F(WindowHostsTest, OnboardingWindowCarriesItsOwnQuitAndEditMenus) {
    OnboardingWindowHost host(chrome);
    host.present(LoginFirstStep::signIn);
    auto* bar = qobject_cast<QMenuBar*>(host.window()->menuWidget());
    ASSERT_TRUE(bar);
    QStringList layout;
    for (const QAction* top : bar->actions()) {
        QStringList items;
        for (const QAction* item : top->menu()->actions()) {
            // Each item is rendered as "text=shortcut", so the whole menu layout is compared as
            // one string list.
            items.append(item->text() + QLatin1Char('=') + item->shortcut().toString());
        }
        layout.append(top->menu()->title() + QStringLiteral(": ") + items.join(QStringLiteral(", ")));
    }
    EXPECT_EQ(layout, (QStringList{
                          QStringLiteral("Quillshot: Quit Quillshot=Ctrl+Q"),
                          QStringLiteral("Edit: Cut=Ctrl+X, Copy=Ctrl+C, Paste=Ctrl+V, Select All=Ctrl+A")}));
}

TEST_F(WindowHostsTest, SettingsWindowHasFiveTabsAndIsReused) {
    SettingsWindowHost host(chrome);
    QStringList lines;
    host.log = [&](SettingsWindowHost::LogLevel, const QString& line) { lines.append(line); };

    host.open();
    HostedWindow* window = host.window();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->objectName(), QStringLiteral("QuillshotSettingsWindow"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("General"));
    EXPECT_EQ(chrome.activationPolicy(), Policy::regular);
    QStringList tabs;
    for (int i = 0; i < host.tabController()->count(); ++i) {
        tabs.append(host.tabController()->tabText(i));
    }
    EXPECT_EQ(tabs, (QStringList{"General", "Recording", "Hotkeys", "Account", "About"}));
    ASSERT_GE(lines.size(), 2);
    // The first log line records that no settings window existed before this open.
    EXPECT_EQ(lines.first(), QStringLiteral("openSettingsWindow: invoked, hasExisting=false, policy=1"));

    host.selectPane(SettingsPane::about);
    window->close();
    EXPECT_EQ(chrome.activationPolicy(), Policy::accessory);
    lines.clear();
    host.open();
    EXPECT_EQ(host.window(), window);
    EXPECT_TRUE(window->isVisible());
    // Index 4 is About, the pane selected before the close, so reopening keeps the selected pane.
    EXPECT_EQ(host.tabController()->currentIndex(), 4);
    EXPECT_EQ(lines.first(), QStringLiteral("openSettingsWindow: invoked, hasExisting=true, policy=1"));
    EXPECT_EQ(lines.last(), QStringLiteral("openSettingsWindow: reuse complete, isVisible=true"));
}

TEST_F(WindowHostsTest, SettingsWindowIsRefusedWhileAServiceIsMissing) {
    SettingsWindowHost host(chrome);
    QList<std::pair<SettingsWindowHost::LogLevel, QString>> lines;
    host.log = [&](SettingsWindowHost::LogLevel level, const QString& line) { lines.append({level, line}); };
    // With the sync service cleared, open refuses. No window is built, the policy does not change
    // and the last line is logged at error level.
    AppDelegate::sharedSyncService = nullptr;

    host.open();
    EXPECT_EQ(host.window(), nullptr);
    EXPECT_EQ(chrome.policyChanges, 0);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().first, SettingsWindowHost::LogLevel::error);
    EXPECT_EQ(lines.last().second,
              QStringLiteral("openSettingsWindow: sharedSyncService is nil — refusing to present"));
}

TEST_F(WindowHostsTest, SettingsLinesGoToTheSystemLogUnderTheirCategory)
{
    // The recording log is handed over to SystemLog, and the raw pointer is kept only to read its
    // records.
    auto* log = new RecordingSystemLog;
    auto previous = SystemLog::setStandard(std::unique_ptr<SystemLog>(log));
    SettingsWindowHost host(chrome);
    AppDelegate::sharedSyncService = nullptr;

    host.open();
    // Records are copied before the previous log is restored. The restore's discarded return value
    // then destroys the recording log.
    const auto records = log->records();
    // Restored before any ASSERT, so an early return cannot leave the recording log installed as
    // the standard one.
    SystemLog::setStandard(std::move(previous));
    ASSERT_GE(records.size(), 2);
    EXPECT_EQ(records.first().priority, SystemLog::Priority::info);
    EXPECT_EQ(records.first().text,
              QStringLiteral("openSettingsWindow: invoked, hasExisting=false, policy=1"));
    EXPECT_EQ(records.last().priority, SystemLog::Priority::error);
    for (const auto& record : records) {
        EXPECT_EQ(record.category, QStringLiteral("settings"));
    }
}

TEST_F(WindowHostsTest, ClosingSettingsKeepsTheRegularPolicyWhileOnboardingExists) {
    SettingsWindowHost host(chrome);
    host.log = nullptr;
    bool onboardingExists = true;
    // The callback decides whether closing settings keeps the regular policy, so the test can
    // switch onboarding's presence between the two opens.
    host.onboardingWindowExists = [&] { return onboardingExists; };

    host.open();
    host.window()->close();
    EXPECT_EQ(chrome.activationPolicy(), Policy::regular);

    onboardingExists = false;
    host.open();
    host.window()->close();
    EXPECT_EQ(chrome.activationPolicy(), Policy::accessory);
}

TEST_F(WindowHostsTest, SettingsWindowLeftOffScreenIsRecentredWhenReopened) {
    SettingsWindowHost host(chrome);
    host.log = nullptr;
    host.open();
    HostedWindow* window = host.window();
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();

    // Still showing more than 100 by 50 points: left where it is.
    const QPoint partly(visible.right() - 150, visible.bottom() - 80);
    window->close();
    window->move(partly);
    host.open();
    EXPECT_EQ(window->pos(), partly);

    window->close();
    // Moved 500 px beyond both edges, no part of the window is visible, so reopening recentres it.
    window->move(visible.right() + 500, visible.bottom() + 500);
    host.open();
    EXPECT_TRUE(visible.contains(window->frameGeometry().center()));
}

TEST_F(WindowHostsTest, SelectingAPaneDoesNotReshowAClosedSettingsWindow) {
    SettingsWindowHost host(chrome);
    host.log = nullptr;
    // With no window yet, selecting a pane builds and shows one. Index 2 is Hotkeys, and the title
    // follows the pane.
    host.selectPane(SettingsPane::hotkeys);
    ASSERT_TRUE(host.window());
    EXPECT_TRUE(host.window()->isVisible());
    EXPECT_EQ(host.tabController()->currentIndex(), 2);
    EXPECT_EQ(host.window()->windowTitle(), QStringLiteral("Hotkeys"));

    host.window()->close();
    // On a closed window, the tab changes to index 3, Account, but the window stays hidden.
    host.selectPane(SettingsPane::account);
    EXPECT_FALSE(host.window()->isVisible());
    EXPECT_EQ(host.tabController()->currentIndex(), 3);
}

} // namespace
