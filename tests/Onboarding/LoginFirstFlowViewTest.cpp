// The onboarding window's content offscreen, with the real session service and account manager on
// a fake identity service: the step switch, every branch of the sign-in step, the permissions
// rows, footer and start-at-login switch, and the demo step's rules.
#include "Onboarding/LoginFirstFlowView.h"

#include "App/AppNotifications.h"
#include "Models/AppSettings.h"
#include "Onboarding/DemoStepView.h"
#include "Onboarding/LoginFirstFlowModel.h"
#include "Onboarding/PermissionRow.h"
#include "Onboarding/PermissionsStepView.h"
#include "Onboarding/ProminentButton.h"
#include "Platform/FakeAutostartService.h"
#include "Platform/FakeNetworkPathMonitor.h"
#include "Platform/FakePermissionProbe.h"
#include "Services/AccountSessionService.h"
#include "Services/AuthError.h"
#include "Services/NetworkReachabilityService.h"
#include "Services/PermissionService.h"
#include "VeldaneAccount/Internal/FilledButton.h"
#include "VeldaneAccount/KeychainStorage.h"
#include "VeldaneAccount/VeldaneProviderButtons.h"
#include "Views/ToggleSwitch.h"
#include "support/FakeAccountSetup.h"
#include "support/FakeAppleDriver.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedWarningCapture.h"
#include "support/TestDefaults.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Step = LoginFirstStep;
using Hint = OAuthDriver::ProviderHint;
using Phase = VeldaneSignInScreen::Phase;

// Makes the process's autostart service a fake for the life of a test.
class ScopedAutostart {
public:
    // Installs a fake as the standard autostart service and keeps the one it replaces, so the
    // destructor can put it back; service stays a raw pointer to the fake, which the standard slot
    // owns.
    ScopedAutostart()
    {
        auto fake = std::make_unique<FakeAutostartService>();
        service = fake.get();
        m_previous = AutostartService::setStandard(std::move(fake));
    }
    // Restoring the previous service hands the fake back as the discarded return value, so it is
    // destroyed here and service must not be used afterwards.
    ~ScopedAutostart() { AutostartService::setStandard(std::move(m_previous)); }

    // Tests set enabled and failure on the fake and read back its requests through this pointer.
    FakeAutostartService* service = nullptr;

private:
    std::unique_ptr<AutostartService> m_previous;
};

// Real permission, session, reachability and account services on fakes. The view is declared after
// the model, bridge and services it is given, so it is destroyed before them. monitor is declared
// before reachability, which takes ownership of it.
class LoginFirstFlowViewTest : public testing::Test {
public:
    // Drops the view first, then deletes the session stored in the keychain, so a sign-in in one
    // test cannot leave the next one already signed in.
    void TearDown() override
    {
        view.reset();
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    }

    // The flow at the step, shown as its own window.
    void open(Step step, bool withResize = true)
    {
        // open may run several times in one test, and each call rebuilds the permission service,
        // bridge, model and view, so pages and rows taken from an earlier call go stale. The
        // fixture's microphone value is copied into the probe before the service is built.
        probe->microphone = microphone;
        // The desktop hooks are stubs: the relaunch prompt declines, opening a URL fails,
        // showMessage records only the title, and starting a new instance counts a relaunch and
        // reports success.
        permissions = std::make_unique<PermissionService>(
            probe,
            PermissionService::Desktop{
                .askToRelaunch = [] { return false; },
                .showMessage = [this](const QString& title, const QString&) { messages.append(title); },
                .openUrl = [](const QUrl&) { return false; },
                .startNewInstance = [this] { return ++relaunches, true; },
                .quit = [] {},
            });
        bridge = setup.makeBridge();
        // The same session service is kept across calls and only attached to the newly made
        // bridge.
        session.attach(bridge.get());
        model = std::make_unique<LoginFirstFlowModel>(step);
        LoginFirstFlowView::Callbacks callbacks;
        callbacks.onComplete = [this] { ++completions; };
        // Without withResize the callback stays empty, which checks that the view copes with a
        // host that cannot resize.
        if (withResize) {
            callbacks.resizeHostWindow = [this](Step resized) { resizes.append(resized); };
        }
        // The host window is the view itself, since the view is shown as its own window.
        callbacks.hostWindow = [this]() -> QWidget* { return view.get(); };
        view = std::make_unique<LoginFirstFlowView>(*model,
                                                    LoginFirstFlowView::Services{
                                                        .settings = &settings,
                                                        .permissionService = permissions.get(),
                                                        .accountSessionService = &session,
                                                        .veldaneAccountBridge = bridge.get(),
                                                        .shortcuts = nullptr,
                                                        .reachability = &reachability,
                                                    },
                                                    callbacks);
        // Shown, with pending events processed, so whatever the view does when it first appears
        // has run before the test looks.
        view->resize(520, 640);
        view->show();
        QApplication::processEvents();
    }

    // The user signing in on the fake service's page each time the browser opens.
    void browserSignsIn()
    {
        // Every page the fake opens is answered by signing in on the fake identity service, so a
        // browser sign-in completes with no user input.
        setup.onOpen = [this](const QUrl& page) { setup.signInOnPage(*bridge, page); };
    }

    // Waits for the running sign-in to end.
    bool signInEnds()
    {
        // Waits up to ten seconds; false means the model still reported work when time ran out.
        return QTest::qWaitFor([this] { return !model->isWorking(); }, 10000);
    }

    // Events from now on only.
    void forgetEvents() { forgotten = recorded.client->events().size(); }
    // Only events recorded after the index saved by forgetEvents count.
    QList<RecordingAnalyticsClient::Event> recent() const { return recorded.client->events().mid(forgotten); }
    QStringList events() const
    {
        QStringList names;
        for (const auto& event : recent()) {
            // Strips the common name prefix, so a recorded "quillshot_auth_started" compares as
            // "auth_started".
            names.append(event.name.mid(QStringLiteral("quillshot_").size()));
        }
        return names;
    }
    // Gives the properties of the first matching recent event, or an empty map when none matches.
    QVariantMap propertiesOf(const QString& name) const
    {
        for (const auto& event : recent()) {
            if (event.name == QStringLiteral("quillshot_") + name) {
                return event.properties;
            }
        }
        return {};
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics recorded;
    ScopedAutostart autostart;
    FakeAccountSetup setup;
    AppSettings settings;
    // Screen access is granted by default; tests change screenCapture before open to set the state
    // at start, or after it to change the state while the view is showing.
    std::shared_ptr<FakePermissionProbe> probe = FakePermissionProbe::withScreenAccess();
    PermissionProbe::MicrophoneAccess microphone = PermissionProbe::MicrophoneAccess::undetermined;
    std::unique_ptr<PermissionService> permissions;
    // Raw pointer kept so tests can send path changes; reachability, declared on the next line,
    // takes ownership of it.
    FakeNetworkPathMonitor* monitor = new FakeNetworkPathMonitor;
    NetworkReachabilityService reachability{std::unique_ptr<NetworkPathMonitor>(monitor)};
    AccountSessionService session;
    std::unique_ptr<VeldaneAccountBridge> bridge;
    std::unique_ptr<LoginFirstFlowModel> model;
    std::unique_ptr<LoginFirstFlowView> view;
    QList<Step> resizes;
    QStringList messages;
    int completions = 0;
    int relaunches = 0;
    // Index into the recorded events where recent starts.
    qsizetype forgotten = 0;
};

// ---- Model and step switch ----

TEST_F(LoginFirstFlowViewTest, StepChangesSwitchTheScreenAndResizeOnlyAfterTheFirst)
{
    // Opening at a step is not a change, so nothing is resized; only later step changes resize,
    // and going to the current step again does nothing.
    open(Step::permissions);
    EXPECT_TRUE(resizes.isEmpty()) << "the opening step is no change";
    EXPECT_TRUE(view->permissionsView());

    model->go(Step::demo);
    EXPECT_EQ(resizes, QList<Step>{Step::demo});
    EXPECT_TRUE(view->demoView());
    // Leaving the permissions step removes its page, so the accessor returns null.
    EXPECT_EQ(view->permissionsView(), nullptr);

    model->go(Step::demo);
    EXPECT_EQ(resizes, QList<Step>{Step::demo}) << "the same step again is no change";
}

TEST_F(LoginFirstFlowViewTest, EachVisitToSignInReportsItselfOnce)
{
    // Runs with and without a resize callback, so the report count is shown not to depend on it;
    // events are forgotten per pass, because open runs twice in one fixture.
    for (bool withResize : {true, false}) {
        SCOPED_TRACE(withResize ? "with resize" : "without resize");
        forgetEvents();
        open(Step::signIn, withResize);
        EXPECT_TRUE(view->didShowLogin());
        // A failed attempt and a retry stay on the step: no new report.
        model->setErrorMessage(QStringLiteral("Server error (500)."));
        model->setErrorMessage(std::nullopt);
        // Hiding and showing the window again must not count as a new visit either.
        view->hide();
        view->show();
        EXPECT_EQ(events().count(QStringLiteral("login_screen_shown")), 1);

        // Leaving clears the shown flag, and coming back counts as a new visit with a second
        // report.
        model->go(Step::permissions);
        EXPECT_FALSE(view->didShowLogin());
        model->go(Step::signIn);
        EXPECT_TRUE(view->signInScreen());
        EXPECT_EQ(events().count(QStringLiteral("login_screen_shown")), 2);
    }
}

TEST_F(LoginFirstFlowViewTest, ComingBackFromMinimisedLeavesABrowserSignInWaiting)
{
    open(Step::signIn);
    // Waits until the fake has opened the page, so the sign-in really is waiting in the browser
    // before the window is hidden.
    view->signIn(Hint::google);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !setup.opened.isEmpty(); }, 10000));
    view->hide();
    view->show();
    // Short wait so that any cancel queued by showing the window again would have run; the work
    // must still be going.
    QTest::qWait(50);
    EXPECT_TRUE(model->isWorking()) << "the sign-in waiting in the browser was cancelled";
    EXPECT_EQ(view->signInPhase(), Phase::busy());

    // Entering the step again does abandon it, quietly.
    model->go(Step::permissions);
    // Re-entering the step ends the waiting sign-in with no error message and stays on the sign-in
    // step.
    model->go(Step::signIn);
    ASSERT_TRUE(signInEnds());
    EXPECT_EQ(view->signInPhase(), Phase::ready());
    EXPECT_EQ(model->step(), Step::signIn);
}

// ---- Sign-in ----

TEST_F(LoginFirstFlowViewTest, PhaseFollowsWorkReachabilityAndError)
{
    open(Step::signIn);
    // Each row sets the work flag, error and network state together with the phase it should
    // produce. Work shows busy whatever else holds. When idle, being offline shows offline even
    // with an error. An error shows only when idle and online.
    const struct {
        bool working;
        bool online;
        std::optional<QString> error;
        Phase phase;
    } cases[] = {
        {false, true, std::nullopt, Phase::ready()},
        {false, true, QStringLiteral("Nope"), Phase::error(QStringLiteral("Nope"))},
        {false, false, QStringLiteral("Nope"), Phase::offline()},
        {true, false, std::nullopt, Phase::busy()},
        {true, true, QStringLiteral("Nope"), Phase::busy()},
    };
    for (const auto& entry : cases) {
        model->setWorking(entry.working);
        model->setErrorMessage(entry.error);
        // send pushes a path change through reachability, and processEvents lets it reach the view
        // before the phase is read.
        monitor->send(entry.online);
        QApplication::processEvents();
        EXPECT_EQ(view->signInPhase(), entry.phase);
        // The screen follows without being asked, reachability included.
        EXPECT_EQ(view->signInScreen()->phase(), entry.phase);
    }
    model->setWorking(false);

    // Offline with an error: "Retry" clears it, so the network's return shows a ready screen.
    model->setErrorMessage(QStringLiteral("Old failure"));
    monitor->send(false);
    QApplication::processEvents();
    // Retry while offline clears the stored error, so when the network returns the screen shows
    // ready rather than the old failure.
    QTest::mouseClick(view->signInScreen()->retryButton(), Qt::LeftButton);
    monitor->send(true);
    QApplication::processEvents();
    EXPECT_EQ(view->signInScreen()->phase(), Phase::ready());
}

TEST_F(LoginFirstFlowViewTest, BrowserSignInMovesOnToTheDemoWhenCaptureWorks)
{
    open(Step::signIn);
    browserSignsIn();
    // Presses the real provider button rather than calling signIn, so the button's wiring is
    // covered.
    QTest::mouseClick(view->signInScreen()->providerButtons()->googleButton(), Qt::LeftButton);
    EXPECT_TRUE(model->isWorking());
    EXPECT_EQ(view->signInScreen()->phase(), Phase::busy());
    // A second press while it runs starts nothing.
    view->signIn(Hint::email);

    // One page opened and one exchange request made: the second press during the run added
    // neither.
    ASSERT_TRUE(signInEnds());
    EXPECT_EQ(model->step(), Step::demo);
    EXPECT_EQ(setup.opened.size(), 1);
    EXPECT_EQ(setup.service.requestCount(QStringLiteral("/api/app-sessions/exchange")), 1);
    // The full order from opening, ending in the demo report because screen access is granted; the
    // provider is reported from the pressed button.
    EXPECT_EQ(events(), (QStringList{"login_screen_shown", "auth_started", "auth_completed",
                                     "sign_in_completed", "onboarding_demo_shown"}));
    EXPECT_EQ(propertiesOf(QStringLiteral("sign_in_completed")),
              (QVariantMap{{QStringLiteral("provider"), QStringLiteral("google")}}));
}

TEST_F(LoginFirstFlowViewTest, WithoutScreenAccessASignInLeadsToPermissions)
{
    // Without screen access, a successful sign-in stops at permissions instead of going on to the
    // demo.
    probe->screenCapture = false;
    open(Step::signIn);
    browserSignsIn();
    view->signIn(Hint::email);
    ASSERT_TRUE(signInEnds());
    EXPECT_EQ(model->step(), Step::permissions);
}

TEST_F(LoginFirstFlowViewTest, ReportedFailuresShowTheirMessageAndCancelsShowNothing)
{
    // Each case arranges a failure, then checks that the flow stays on sign-in and checks the
    // stored message, the phase and the auth.signin warning lines it produced.
    const struct {
        const char* name;
        std::function<void(LoginFirstFlowViewTest&)> arrange;
        std::optional<QString> message;
        QString warning;
    } cases[] = {
        {"server refuses the exchange",
         [](LoginFirstFlowViewTest& test) {
             test.setup.service.setAnswer(QStringLiteral("/api/app-sessions/exchange"),
                                          FakeIdentityService::Answer::json(500, {}));
             test.browserSignsIn();
         },
         QStringLiteral("Server error (500)."),
         QStringLiteral("auth.signin: sign-in failed (VeldaneError): serverError(status: 500, code: nil)")},
        {"browser cannot be reached",
         [](LoginFirstFlowViewTest& test) {
             test.setup.service.setAnswer(QStringLiteral("/api/app-sessions/exchange"),
                                          FakeIdentityService::Answer::json(503, {}));
             // Cancelling from the open hook, so the sign-in ends before any page is answered; no
             // message and no warning are expected, even though the exchange is set to fail.
             test.setup.onOpen = [&test](const QUrl&) { test.bridge->manager().cancelSignIn(); };
         },
         std::nullopt, QString()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Captures only the warnings written during this case.
        ScopedWarningCapture warnings;
        // Answers set by the previous case are cleared before the view is opened again.
        setup.service.clearAnswers();
        open(Step::signIn);
        entry.arrange(*this);
        view->signIn(Hint::google);
        ASSERT_TRUE(signInEnds());
        EXPECT_EQ(model->step(), Step::signIn);
        EXPECT_EQ(model->errorMessage(), entry.message);
        EXPECT_EQ(view->signInScreen()->phase(),
                  entry.message ? Phase::error(*entry.message) : Phase::ready());
        const QStringList lines = ScopedWarningCapture::linesStartingWith(QStringLiteral("auth.signin"));
        EXPECT_EQ(lines, entry.warning.isEmpty() ? QStringList() : QStringList{entry.warning});
    }
}

TEST_F(LoginFirstFlowViewTest, FailuresBecomeShortMessages)
{
    const std::string network = "The network connection was lost.";
    // friendlyError turns an error into short user text. Network wording is matched in any case
    // inside transport errors and plain exceptions. A cancel gets its own text. Server and app
    // errors keep their own description, and anything else gets the generic text.
    const struct {
        const char* name;
        std::function<QString()> message;
        QString expected;
    } cases[] = {
        {"library network error",
         [] { return LoginFirstFlowView::friendlyError(VeldaneError::networkUnavailable()); },
         QStringLiteral("Can't reach the network. Check your connection and try again.")},
        {"transport error mentioning the network, any case",
         [] {
             return LoginFirstFlowView::friendlyError(AuthError::transport(QStringLiteral("NETWORK down")));
         },
         QStringLiteral("Can't reach the network. Check your connection and try again.")},
        {"offline", [] { return LoginFirstFlowView::friendlyError(std::runtime_error("device is Offline")); },
         QStringLiteral("Can't reach the network. Check your connection and try again.")},
        {"cancel", [] { return LoginFirstFlowView::friendlyError(VeldaneError::authorizationCancelled()); },
         QStringLiteral("Sign-in was cancelled. Try again.")},
        {"server error keeps its own text",
         [] { return LoginFirstFlowView::friendlyError(VeldaneError::serverError(500)); },
         QStringLiteral("Server error (500).")},
        {"app error keeps its own text",
         [] { return LoginFirstFlowView::friendlyError(AuthError::http(503)); },
         QStringLiteral("Quillshot request failed (503).")},
        {"anything else", [] { return LoginFirstFlowView::friendlyError(std::runtime_error("boom")); },
         QStringLiteral("Something went wrong. Please try again.")},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(entry.message(), entry.expected) << entry.name;
    }
    // errorText gives the diagnostic description of the error, not the user text.
    EXPECT_EQ(LoginFirstFlowView::errorText(AuthError::transport(QStringLiteral("reset"))),
              QStringLiteral("transport(underlying: \"reset\")"));
}

TEST_F(LoginFirstFlowViewTest, AppleWithoutANativeSheetGoesStraightToTheBrowser)
{
    // With no native sheet driver set up, the apple hint goes straight to the browser with the
    // hint in the page query, and auth_started carries no transport property.
    open(Step::signIn);
    browserSignsIn();
    view->signIn(Hint::apple);
    ASSERT_TRUE(signInEnds());
    EXPECT_EQ(model->step(), Step::demo);
    ASSERT_EQ(setup.opened.size(), 1);
    EXPECT_TRUE(setup.opened.first().query().contains(QStringLiteral("apple")));
    EXPECT_EQ(propertiesOf(QStringLiteral("auth_started")).value(QStringLiteral("provider_hint")),
              QStringLiteral("apple"));
    EXPECT_FALSE(propertiesOf(QStringLiteral("auth_started")).contains(QStringLiteral("transport")))
        << "no native events";
    EXPECT_EQ(propertiesOf(QStringLiteral("sign_in_completed")).value(QStringLiteral("provider")),
              QStringLiteral("apple"));
}

TEST_F(LoginFirstFlowViewTest, NativeAppleSheetBranches)
{
    using Apple = SignInWithAppleDriver::AppleAuthorization;
    // The authorization the fake sheet returns in both success cases; its last three values are
    // left empty.
    const Apple authorization{QStringLiteral("apple-code"),
                              QStringLiteral("id-token"),
                              QStringLiteral("user-1"),
                              std::nullopt,
                              std::nullopt,
                              std::nullopt};
    // Each case sets what the sheet returns or throws, whether the server marks the account new,
    // and the events, step and page count expected. An existing account reaches the demo and a new
    // one reaches consent. A cancel stays on sign-in. A sheet failure logs auth_failed, and the
    // browser then takes over.
    const struct {
        const char* name;
        std::function<Apple()> sheet;
        bool newUser;
        QStringList events;
        Step step;
        int browserOpens;
    } cases[] = {
        {"existing account",
         [&] { return authorization; },
         false,
         {"auth_started", "auth_completed", "sign_in_completed", "onboarding_demo_shown"},
         Step::demo,
         0},
        {"new account",
         [&] { return authorization; },
         true,
         {"auth_started", "auth_completed", "sign_in_completed"},
         Step::consentConfirm,
         0},
        {"cancelled",
         []() -> Apple { throw VeldaneError::authorizationCancelled(); },
         false,
         {"auth_started"},
         Step::signIn,
         0},
        {"sheet fails, browser takes over",
         []() -> Apple { throw VeldaneError::serverError(502); },
         false,
         {"auth_started", "auth_failed", "auth_started", "auth_completed", "sign_in_completed",
          "onboarding_demo_shown"},
         Step::demo,
         1},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        setup.opened.clear();
        setup.service.clearAnswers();
        // Only the new-account case queues an authcode answer carrying is_new_user set to true.
        if (entry.newUser) {
            const FakeIdentityService::Session issued = setup.service.addSession();
            QJsonObject body = FakeIdentityService::vasResponse(issued);
            body.insert(QStringLiteral("veldane_account_id"), issued.accountId);
            body.insert(QStringLiteral("email"), issued.email);
            body.insert(QStringLiteral("is_new_user"), true);
            setup.service.enqueue(QStringLiteral("/api/integrations/apple/authcode"),
                                  FakeIdentityService::Answer::json(200, body));
        }
        // Captures the case's sheet by value, so the driver built when open runs uses this case's
        // behaviour.
        setup.appleDriverFactory = [sheet = entry.sheet](const VeldaneConfig& config) {
            return std::make_unique<FakeAppleDriver>(config, sheet);
        };
        open(Step::signIn);
        browserSignsIn();
        // Forgotten after open, so the login report is left out of each expected list.
        forgetEvents();
        view->signIn(Hint::apple);
        ASSERT_TRUE(signInEnds());
        EXPECT_EQ(events(), entry.events);
        EXPECT_EQ(model->step(), entry.step);
        EXPECT_EQ(view->consentView() != nullptr, entry.step == Step::consentConfirm);
        EXPECT_EQ(setup.opened.size(), entry.browserOpens);
        // No case leaves an error message, not even the cancel or the sheet that failed.
        EXPECT_FALSE(model->errorMessage());
        const QVariantMap started = propertiesOf(QStringLiteral("auth_started"));
        // propertiesOf picks the first auth_started, which is the native attempt even when a
        // browser attempt follows.
        EXPECT_EQ(started.value(QStringLiteral("transport")), QStringLiteral("siwa_native"));
        EXPECT_EQ(started.value(QStringLiteral("provider_hint")), QStringLiteral("apple"));
        if (entry.events.contains(QStringLiteral("auth_failed"))) {
            EXPECT_TRUE(propertiesOf(QStringLiteral("auth_failed"))
                            .value(QStringLiteral("reason"))
                            .toString()
                            .startsWith(QStringLiteral("serverError")));
        }
        // is_new_user is checked only when the native sheet itself ended the sign-in.
        if (entry.browserOpens == 0 && entry.step != Step::signIn) {
            EXPECT_EQ(propertiesOf(QStringLiteral("auth_completed")).value(QStringLiteral("is_new_user")),
                      entry.newUser);
        }
        // Per-case clean-up matching TearDown, because the next case opens a new view.
        view.reset();
        KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    }
}

TEST_F(LoginFirstFlowViewTest, AClosedWindowIgnoresTheEndOfItsSignIn)
{
    open(Step::signIn);
    view->signIn(Hint::google);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !setup.opened.isEmpty(); }, 10000));
    // The host closes while the page is still waiting; the session below does become
    // authenticated, but the flow must neither move on nor report.
    view->hostWindowDidClose();
    forgetEvents();
    setup.signInOnPage(*bridge, setup.opened.first());
    ASSERT_TRUE(QTest::qWaitFor([this] { return session.isAuthenticated(); }, 10000));
    QTest::qWait(100);
    EXPECT_EQ(model->step(), Step::signIn);
    EXPECT_FALSE(events().contains(QStringLiteral("sign_in_completed")));
    // And a press on the closed window starts nothing.
    model->setWorking(false);
    view->signIn(Hint::google);
    EXPECT_FALSE(model->isWorking());
}

// ---- Permissions ----

TEST_F(LoginFirstFlowViewTest, AfterSignInThePermissionsStepShowsOnlyWhenSomethingIsMissing)
{
    // atStart is screen access when the view opens and now is access when advancing. Access gained
    // while the view is showing still needs a relaunch, so that case also goes to permissions.
    const struct {
        const char* name;
        bool atStart;
        bool now;
        Step step;
    } cases[] = {
        {"granted at start", true, true, Step::demo},
        {"missing", false, false, Step::permissions},
        {"granted in this process, relaunch pending", false, true, Step::permissions},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        probe->screenCapture = entry.atStart;
        open(Step::signIn);
        probe->screenCapture = entry.now;
        // A stale error must be cleared by advancing, whichever step results.
        model->setErrorMessage(QStringLiteral("stale"));
        view->advanceToPermissionsOrComplete();
        EXPECT_EQ(model->step(), entry.step);
        EXPECT_FALSE(model->errorMessage());
        EXPECT_EQ(completions, 0) << "onboarding only ends from the demo";
    }
}

TEST_F(LoginFirstFlowViewTest, FooterFollowsScreenAccess)
{
    using Action = PermissionsStepView::FooterAction;
    // footerFor picks the footer from access and pending relaunch: without access it asks for a
    // grant, with access awaiting a relaunch it asks for one, and with full access it continues to
    // the demo.
    const struct {
        bool access;
        bool relaunch;
        QString title;
        std::optional<QString> helper;
        Action action;
    } cases[] = {
        {false, false, QStringLiteral("Grant Screen Recording"),
         QStringLiteral("Screen Recording is required before Quillshot can capture."),
         Action::grantScreenRecording},
        {true, true, QStringLiteral("Relaunch to Continue"),
         QStringLiteral("The system applies Screen Recording after a quick relaunch."), Action::relaunch},
        {true, false, QStringLiteral("Continue"), std::nullopt, Action::continueToDemo},
    };
    for (const auto& entry : cases) {
        const PermissionsStepView::Footer footer =
            PermissionsStepView::footerFor(entry.access, entry.relaunch);
        EXPECT_EQ(footer.title, entry.title);
        EXPECT_EQ(footer.helper, entry.helper);
        EXPECT_EQ(footer.action, entry.action);
    }
}

TEST_F(LoginFirstFlowViewTest, ScreenRecordingGrantedWhileShownTurnsRowAndFooter)
{
    probe->screenCapture = false;
    open(Step::permissions);
    PermissionsStepView* page = view->permissionsView();
    ASSERT_TRUE(page);
    EXPECT_FALSE(page->screenRecordingRow()->isGranted());
    EXPECT_EQ(page->screenRecordingRow()->trailingLabel()->text(), QStringLiteral("Open system settings"));
    EXPECT_EQ(page->screenRecordingRow()->detailLabel()->text(),
              QStringLiteral("Required for every capture. On X11 there is nothing to allow: it works once "
                             "the display answers."));
    EXPECT_EQ(page->footerButton()->text(), QStringLiteral("Grant Screen Recording"));

    // The row asks; nothing is there yet, so the service explains and polls.
    QTest::mouseClick(page->screenRecordingRow(), Qt::LeftButton);
    // Only the title reaches the list, through the showMessage hook.
    EXPECT_EQ(messages, QStringList{QStringLiteral("Screen Capture Unavailable")});
    EXPECT_TRUE(permissions->isPolling());

    // The poll notices the grant within three seconds; the footer changes to relaunch only after
    // the pending events are processed.
    probe->screenCapture = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->screenRecordingRow()->isGranted(); }, 3000));
    EXPECT_EQ(page->screenRecordingRow()->trailingLabel()->text(), QStringLiteral("Granted"));
    QApplication::processEvents();
    EXPECT_EQ(page->footerButton()->text(), QStringLiteral("Relaunch to Continue"));
    ASSERT_TRUE(page->footerHelper());
    EXPECT_EQ(page->footerHelper()->text(),
              QStringLiteral("The system applies Screen Recording after a quick relaunch."));

    forgetEvents();
    QTest::mouseClick(page->footerButton(), Qt::LeftButton);
    // The relaunch goes through the startNewInstance hook, which counts exactly one relaunch here.
    EXPECT_EQ(events(), (QStringList{"permission_relaunch_accepted", "app_relaunched"}));
    EXPECT_EQ(relaunches, 1);
}

TEST_F(LoginFirstFlowViewTest, MicrophoneRowAsksAndExplainsARefusal)
{
    const struct {
        const char* name;
        PermissionProbe::MicrophoneAccess access;
        bool granted;
        QStringList messages;
    } cases[] = {
        {"a microphone is there", PermissionProbe::MicrophoneAccess::granted, true, {}},
        {"refused",
         PermissionProbe::MicrophoneAccess::denied,
         false,
         {QStringLiteral("Microphone Unavailable")}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        messages.clear();
        open(Step::permissions);
        PermissionRow* row = view->permissionsView()->microphoneRow();
        EXPECT_EQ(row->accessibleName(), QStringLiteral("Microphone, optional"));
        EXPECT_EQ(view->permissionsView()->screenRecordingRow()->accessibleName(),
                  QStringLiteral("Screen Recording, required"));
        EXPECT_FALSE(row->isGranted());
        // Access is set after the row was checked as not granted, so the click is what asks.
        probe->microphone = entry.access;
        QTest::mouseClick(row, Qt::LeftButton);
        // Short wait for the answer to reach the row.
        QTest::qWait(20);
        EXPECT_EQ(row->isGranted(), entry.granted);
        EXPECT_EQ(messages, entry.messages);
        // A granted row ignores presses; a refused one can be pressed again.
        messages.clear();
        // Pressing again: a granted row shows no message, while a refused row explains again.
        QTest::mouseClick(row, Qt::LeftButton);
        QTest::qWait(20);
        EXPECT_EQ(messages.size(), entry.granted ? 0 : 1);
    }
}

TEST_F(LoginFirstFlowViewTest, StartAtLoginSwitchRegistersAndReportsOnce)
{
    open(Step::permissions);
    ToggleSwitch* toggle = view->permissionsView()->launchAtLoginSwitch();
    EXPECT_FALSE(toggle->isChecked());
    // Showing the switch must send no request to autostart.
    EXPECT_TRUE(autostart.service->requests.isEmpty()) << "showing the switch changes nothing";

    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(autostart.service->enabled);
    // One enable request, and one report carrying the new state and its source.
    EXPECT_EQ(autostart.service->requests, QList<bool>{true});
    EXPECT_EQ(events().count(QStringLiteral("launch_at_login_toggled")), 1);
    EXPECT_EQ(propertiesOf(QStringLiteral("launch_at_login_toggled")),
              (QVariantMap{{QStringLiteral("enabled"), true},
                           {QStringLiteral("source"), QStringLiteral("onboarding_ready")}}));

    // Switched off elsewhere: the next visit to the step shows the real state.
    autostart.service->enabled = false;
    // Leaving and returning reads the state from the service again instead of keeping the switch's
    // old value.
    model->go(Step::demo);
    model->go(Step::permissions);
    EXPECT_FALSE(view->launchAtLogin());
    EXPECT_FALSE(view->permissionsView()->launchAtLoginSwitch()->isChecked());
}

TEST_F(LoginFirstFlowViewTest, AFailedRegistrationIsLoggedAndTheSwitchShowsTheRealState)
{
    open(Step::permissions);
    ScopedWarningCapture warnings;
    // Every autostart request from now on fails with this text.
    autostart.service->failure = QStringLiteral("Could not write the autostart entry");
    ToggleSwitch* toggle = view->permissionsView()->launchAtLoginSwitch();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_FALSE(view->launchAtLogin());
    // The failed registration is followed by an unregistration of the state put back.
    EXPECT_EQ(autostart.service->requests, (QList<bool>{true, false}));
    // The warning carries the failure text; a failed toggle sends no toggle report.
    EXPECT_EQ(
        ScopedWarningCapture::linesStartingWith(QStringLiteral("launch_at_login:")).first(),
        QStringLiteral("launch_at_login: autostart operation failed: Could not write the autostart entry"));
    EXPECT_FALSE(events().contains(QStringLiteral("launch_at_login_toggled")));
}

// ---- Demo ----

TEST_F(LoginFirstFlowViewTest, ACaptureOnAnotherStepIsNoDemoCapture)
{
    open(Step::permissions);
    // A capture signalled before the demo is shown does not count once the demo opens.
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(QImage(10, 10, QImage::Format_RGB32), QUrl());
    model->go(Step::demo);
    EXPECT_FALSE(view->demoCaptured());
    EXPECT_FALSE(view->demoView()->isShowingCaptured());
    EXPECT_EQ(
        view->demoView()->instructionLabel()->text(),
        QStringLiteral("Press Meta+Shift+1, then choose Region \u2014 drag to capture anything on screen."));
}

TEST_F(LoginFirstFlowViewTest, TwoCapturesShowTheFirstAndFinishOnce)
{
    open(Step::demo);
    // Opening the demo turns this setting on while the step is shown.
    EXPECT_TRUE(settings.suppressPresentationForOnboardingDemoCapture);
    QImage first(400, 300, QImage::Format_RGB32);
    first.fill(Qt::red);
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(first, QUrl());
    // A second capture changes neither the thumbnail nor the number of completions.
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(QImage(5, 5, QImage::Format_RGB32), QUrl());
    EXPECT_EQ(view->demoThumbnail(), first);
    EXPECT_TRUE(view->demoView()->isShowingCaptured());
    ASSERT_TRUE(view->demoView()->thumbnailLabel());
    EXPECT_EQ(view->demoView()->actionButton()->text(), QStringLiteral("Finish"));

    // Finishing follows by itself after a capture; the extra wait checks that it happens only
    // once.
    ASSERT_TRUE(QTest::qWaitFor([this] { return completions > 0; }, 3000));
    QTest::qWait(200);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(events(),
              (QStringList{"onboarding_demo_shown", "onboarding_demo_completed", "onboarding_completed"}));
    EXPECT_EQ(propertiesOf(QStringLiteral("onboarding_demo_completed")).value(QStringLiteral("captured")),
              true);
    EXPECT_EQ(propertiesOf(QStringLiteral("onboarding_completed")).value(QStringLiteral("method")),
              QStringLiteral("login_first"));
}

TEST_F(LoginFirstFlowViewTest, FinishPressedBeforeTheAutomaticFinishEndsOnce)
{
    open(Step::demo);
    Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(QImage(), QUrl());
    // A capture without a picture still counts.
    EXPECT_TRUE(view->demoCaptured());
    EXPECT_EQ(view->demoView()->thumbnailLabel(), nullptr);
    QTest::qWait(500);
    // Pressed partway through the wait; the later wait runs on past the point where the automatic
    // finish would fire, and the count must stay at one.
    QTest::mouseClick(view->demoView()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(completions, 1);
    QTest::qWait(1300);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(events().count(QStringLiteral("onboarding_completed")), 1);
}

TEST_F(LoginFirstFlowViewTest, SkipEndsWithoutACapture)
{
    open(Step::demo);
    EXPECT_EQ(view->demoView()->actionButton()->text(), QStringLiteral("Skip for now"));
    // Before any capture the button skips, and the demo report records no capture.
    QTest::mouseClick(view->demoView()->actionButton(), Qt::LeftButton);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(events(),
              (QStringList{"onboarding_demo_shown", "onboarding_demo_completed", "onboarding_completed"}));
    EXPECT_EQ(propertiesOf(QStringLiteral("onboarding_demo_completed")).value(QStringLiteral("captured")),
              false);
    // A finish after onboarding has already ended is ignored.
    view->finishDemo(true);
    EXPECT_EQ(completions, 1);
}

TEST_F(LoginFirstFlowViewTest, LeavingClosingOrDestroyingTheDemoPresentsCapturesAgain)
{
    const struct {
        const char* name;
        std::function<void(LoginFirstFlowViewTest&)> leave;
    } cases[] = {
        {"step change", [](LoginFirstFlowViewTest& test) { test.model->go(Step::permissions); }},
        {"window closed", [](LoginFirstFlowViewTest& test) { test.view->hostWindowDidClose(); }},
        {"view destroyed", [](LoginFirstFlowViewTest& test) { test.view.reset(); }},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        open(Step::demo);
        EXPECT_TRUE(settings.suppressPresentationForOnboardingDemoCapture);
        entry.leave(*this);
        EXPECT_FALSE(settings.suppressPresentationForOnboardingDemoCapture);
    }
}

TEST_F(LoginFirstFlowViewTest, AWindowClosedAfterTheCaptureFinishesOnboardingOnce)
{
    for (const bool captured : {true, false}) {
        SCOPED_TRACE(captured ? "closed after the capture" : "closed while waiting");
        completions = 0;
        forgetEvents();
        open(Step::demo);
        // Closing after a capture finishes onboarding right away; closing while still waiting does
        // not finish it.
        if (captured) {
            Q_EMIT AppNotifications::shared().quillshotCaptureCompleted(QImage(), QUrl());
        }
        view->hostWindowDidClose();
        EXPECT_EQ(completions, captured ? 1 : 0);
        // The automatic finish of the capture finds it done.
        QTest::qWait(1700);
        EXPECT_EQ(completions, captured ? 1 : 0);
        EXPECT_EQ(events().count(QStringLiteral("onboarding_completed")), captured ? 1 : 0);
        if (captured) {
            EXPECT_EQ(
                propertiesOf(QStringLiteral("onboarding_demo_completed")).value(QStringLiteral("captured")),
                true);
        }
    }
}

} // namespace
