/*
 * Tests PermissionService against a FakePermissionProbe and a Desktop whose callbacks only record
 * what they are asked, so each test sets the probe's answers, drives the service, then checks the
 * fixture's counters, messages, opened URLs and recorded analytics events. The screen-capture
 * tests cover the relaunch question after access arrives, polling by timer and by application
 * activation, explicit requests, and the Wayland notices. The microphone tests cover how probe
 * answers map to statuses, answers delivered later on the main thread, changes reported from
 * another thread, and the wait for the sound server's first answer. Tests set the probe before
 * make(), because the service reads it on construction: LaunchWithAccessNeedsNothing sees access
 * without calling checkPermission.
 */
#include "Services/PermissionService.h"
#include "Platform/FakePermissionProbe.h"
#include "Services/Analytics.h"
#include "Services/RecordingAnalyticsClient.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

namespace {

using Mic = PermissionService::MicPermissionStatus;

// Member order matters: analytics is initialised from recorded.client, so recorded must be
// declared before it.
class PermissionServiceTest : public testing::Test {
protected:

    std::unique_ptr<PermissionService> make() {
        // Every callback captures this, so a service must not outlive its fixture. The callbacks
        // read answerRelaunchNow and startSucceeds when they are called, so a test can change them
        // after make(), as the relaunch test does.
        PermissionService::Desktop desktop{
            .askToRelaunch =
                [this] {
                    ++relaunchQuestions;
                    return answerRelaunchNow;
                },
            .showMessage = [this](const QString& title,
                                  const QString& text) { messages.append(title + ": " + text); },
            .openUrl =
                [this](const QUrl& url) {
                    opened.append(url);
                    return true;
                },
            .startNewInstance =
                [this] {
                    ++instancesStarted;
                    return startSucceeds;
                },
            .quit = [this] { ++quits; },
        };
        // The probe is shared rather than copied into the service, so the test can change what it
        // answers while the service runs.
        return std::make_unique<PermissionService>(probe, desktop);
    }

    // Flattens each recorded event to "name/detail", taking the "permission" property and falling
    // back to "reason" when it is absent, so that one string list compares both kinds of event.
    QStringList events() const {
        QStringList names;
        for (const auto& event : analytics->events()) {
            names.append(
                event.name + QLatin1Char('/') +
                event.properties
                    .value(QStringLiteral("permission"), event.properties.value(QStringLiteral("reason")))
                    .toString());
        }
        return names;
    }

    // Counts only running QTimer children. A stopped timer that stays a child is not counted, so
    // this shows how many polls are live.
    int activePollTimers(const PermissionService& service) const {
        int count = 0;
        for (const QTimer* timer : service.findChildren<QTimer*>()) {
            count += timer->isActive() ? 1 : 0;
        }
        return count;
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics recorded;
    std::shared_ptr<RecordingAnalyticsClient> analytics = recorded.client;
    std::shared_ptr<FakePermissionProbe> probe = std::make_shared<FakePermissionProbe>();
    // What askToRelaunch answers; false stands for "Later".
    bool answerRelaunchNow = false;
    // What startNewInstance reports back to the service.
    bool startSucceeds = true;
    int relaunchQuestions = 0;
    int instancesStarted = 0;
    int quits = 0;
    QStringList messages;
    QList<QUrl> opened;
};

// With access already present at launch, no relaunch is needed, no question is asked and no event
// is sent.
TEST_F(PermissionServiceTest, LaunchWithAccessNeedsNothing) {
    probe->screenCapture = true;
    auto service = make();

    EXPECT_TRUE(service->hasScreenCapturePermission());
    EXPECT_FALSE(service->needsRelaunch());
    EXPECT_FALSE(service->isTranslocated());
    EXPECT_TRUE(service->screenCaptureNotice().isEmpty());
    service->promptForRelaunchIfNeeded();
    EXPECT_EQ(relaunchQuestions, 0);
    EXPECT_TRUE(analytics->events().isEmpty());
}

TEST_F(PermissionServiceTest, AccessArrivingWhilePollingAsksForARelaunchOnce) {
    auto service = make();
    service->startPolling();
    probe->screenCapture = true;

    // qWaitFor spins the event loop, which lets the poll timer fire and see the access set after
    // polling began; the wait gives up after 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->needsRelaunch(); }, 5000));
    EXPECT_TRUE(service->hasScreenCapturePermission());
    // Polling ends by itself once access is seen.
    EXPECT_FALSE(service->isPolling());
    EXPECT_EQ(events(), QStringList{QStringLiteral("quillshot_permission_granted/screen_recording")});

    // "Later": no relaunch, and the question does not come back until access is lost and regained.
    service->promptForRelaunchIfNeeded();
    EXPECT_EQ(relaunchQuestions, 1);
    EXPECT_FALSE(service->needsRelaunch());
    // A fresh check with unchanged access does not arm the question again.
    service->checkPermission();
    service->promptForRelaunchIfNeeded();
    EXPECT_EQ(relaunchQuestions, 1);
    EXPECT_EQ(instancesStarted, 0);
}

TEST_F(PermissionServiceTest, ChangesAreReportedOnceEach) {
    probe->screenCapture = true;
    auto service = make();
    QSignalSpy changes(service.get(), &PermissionService::hasScreenCapturePermissionChanged);

    // A first check that matches the state read at construction is no change, so it sends no
    // signal and no event.
    service->checkPermission();
    EXPECT_TRUE(analytics->events().isEmpty());
    EXPECT_EQ(changes.count(), 0);

    probe->screenCapture = false;
    // The second check after the loss sees the same state, so the signal count stays at one and
    // only one denial event is recorded.
    EXPECT_FALSE(service->checkPermission());
    EXPECT_FALSE(service->checkPermission());
    // Losing access is no reason to relaunch.
    EXPECT_FALSE(service->needsRelaunch());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(events(), QStringList{QStringLiteral("quillshot_permission_denied/screen_recording")});
}

TEST_F(PermissionServiceTest, StartingTwiceLeavesOnePollAndOneActivationHandler) {
    auto service = make();
    service->startPolling();
    service->startPolling();
    EXPECT_EQ(activePollTimers(*service), 1);

    const int before = probe->preflights;
    // One activation causes one preflight. A second connected handler would make it two.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(probe->preflights, before + 1);

    service->stopPolling();
    EXPECT_FALSE(service->isPolling());
    EXPECT_EQ(activePollTimers(*service), 0);
    // After stopPolling, activation no longer triggers a check.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(probe->preflights, before + 1);
}

TEST_F(PermissionServiceTest, RequestWithoutAccessPollsAndExplainsWhenAsked) {
    auto service = make();
    // Without access and without the explanation flag, the request returns false, starts polling
    // and shows nothing.
    EXPECT_FALSE(service->requestPermission(false));
    EXPECT_TRUE(service->isPolling());
    EXPECT_TRUE(messages.isEmpty());

    EXPECT_FALSE(service->requestPermission(true));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("X server")));
    // Each of the two calls asked the probe, so the probe saw two requests.
    EXPECT_EQ(probe->requests, 2);
}

TEST_F(PermissionServiceTest, RequestThatGrantsAccess) {
    // The fake grants access as soon as it is asked.
    probe->grantOnRequest = true;
    auto service = make();
    EXPECT_TRUE(service->requestPermission(true));
    EXPECT_FALSE(service->isPolling());
    EXPECT_TRUE(service->needsRelaunch());
    EXPECT_TRUE(messages.isEmpty());

    // Present access: nothing more is asked.
    EXPECT_TRUE(service->requestPermission(true));
    // The second call found access already present, so the probe was asked only once.
    EXPECT_EQ(probe->requests, 1);
}

TEST_F(PermissionServiceTest, RelaunchNowStartsANewInstanceThenQuits) {
    // The fixture's counters carry over between iterations. quits is reset on each pass while
    // instancesStarted is not, so it ends at 2, one per pass.
    for (bool succeeds : {true, false}) {
        SCOPED_TRACE(succeeds ? "start works" : "start fails");
        startSucceeds = succeeds;
        quits = 0;
        probe->screenCapture = false;
        // The service starts without access; access then appears and checkPermission notices it,
        // which makes a relaunch needed.
        auto service = make();
        probe->screenCapture = true;
        service->checkPermission();
        answerRelaunchNow = true;

        service->promptForRelaunchIfNeeded();
        // quit is deferred to the event loop: it has not been called when the prompt returns, and
        // processEvents runs it.
        EXPECT_EQ(quits, 0);
        QCoreApplication::processEvents();
        // A failed start still ends this process.
        EXPECT_EQ(quits, 1);
    }
    EXPECT_EQ(instancesStarted, 2);
    EXPECT_TRUE(
        events().contains(QStringLiteral("quillshot_app_relaunched/screen_recording_permission_granted")));
}

TEST_F(PermissionServiceTest, MicrophoneStatusFollowsTheSoundServer) {
    const struct {
        PermissionProbe::MicrophoneAccess access;
        Mic expected;
    } cases[] = {
        {PermissionProbe::MicrophoneAccess::undetermined, Mic::undetermined},
        {PermissionProbe::MicrophoneAccess::granted, Mic::granted},
        // Refused by the server (a restricted microphone too).
        {PermissionProbe::MicrophoneAccess::denied, Mic::denied},
        // No microphone, or no sound server.
        {PermissionProbe::MicrophoneAccess::unavailable, Mic::unavailable},
    };
    // One service serves every case, so the status stored by one row is the "before" of the next.
    auto service = make();
    for (const auto& c : cases) {
        probe->microphone = c.access;
        const Mic before = service->micPermissionStatus();
        // currentMicrophoneStatus reads the probe without storing the result; only
        // refreshMicrophonePermission stores it.
        EXPECT_EQ(service->currentMicrophoneStatus(), c.expected);
        // Only the refresh stores it.
        EXPECT_EQ(service->micPermissionStatus(), before);
        EXPECT_EQ(service->refreshMicrophonePermission(), c.expected);
        EXPECT_EQ(service->micPermissionStatus(), c.expected);
    }
}

TEST_F(PermissionServiceTest, MicrophoneRequestAnswersLaterOnTheMainThread) {
    probe->microphone = PermissionProbe::MicrophoneAccess::granted;
    auto service = make();
    std::optional<bool> answer;
    service->requestMicrophonePermission([&](bool granted) { answer = granted; });
    // The callback is never run inside the request call, even when access is already granted.
    EXPECT_FALSE(answer.has_value());

    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_TRUE(*answer);
    EXPECT_EQ(service->micPermissionStatus(), Mic::granted);
    EXPECT_EQ(events(), QStringList{QStringLiteral("quillshot_permission_granted/microphone")});
}

TEST_F(PermissionServiceTest, MicrophoneAnswerReachesTheCallerAfterTheServiceIsGone) {
    auto service = make();
    std::optional<bool> answer;
    service->requestMicrophonePermission([&](bool granted) { answer = granted; });
    // The service is destroyed before the answer arrives. The callback still runs, with false, and
    // no event is recorded.
    service.reset();

    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(analytics->events().isEmpty());
}

TEST_F(PermissionServiceTest, MicrophoneStatusIsStoredWhenTheServerTellsOfAChange)
{
    probe->microphone = PermissionProbe::MicrophoneAccess::unavailable;
    auto service = make();
    EXPECT_EQ(service->micPermissionStatus(), Mic::unavailable);
    QSignalSpy changed(service.get(), &PermissionService::micPermissionStatusChanged);
    // The news comes on the sound server's thread; the status changes on the main thread.
    std::thread server([&] { probe->changeMicrophone(PermissionProbe::MicrophoneAccess::granted); });
    // After join the change has been reported, but it only reaches the service through the main
    // thread's event loop.
    server.join();
    EXPECT_EQ(service->micPermissionStatus(), Mic::unavailable) << "not on the server's thread";
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->micPermissionStatus() == Mic::granted; }, 5000));
    // One change means exactly one micPermissionStatusChanged signal.
    EXPECT_EQ(changed.count(), 1);

    // A change is reported and the service is destroyed before it is delivered. The trailing
    // processEvents then runs whatever was queued, with the service already gone.
    probe->changeMicrophone(PermissionProbe::MicrophoneAccess::unavailable);
    service.reset();
    EXPECT_FALSE(probe->hasMicrophoneObserver()) << "a service that is gone hears no more";
    QCoreApplication::processEvents();
}

TEST_F(PermissionServiceTest, AnAnswerThatLandsJustAfterTheFirstLookIsStored)
{
    probe->microphone = PermissionProbe::MicrophoneAccess::unavailable;
    // The fake runs this hook right after the service's first microphone question, so the change
    // lands between that first look and any later one, and it must still be stored.
    probe->afterMicrophoneQuestion = [this] {
        probe->changeMicrophone(PermissionProbe::MicrophoneAccess::granted);
    };
    auto service = make();
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->micPermissionStatus() == Mic::granted; }, 5000));
}

TEST_F(PermissionServiceTest, TheSettledMicrophoneStatusWaitsBrieflyForTheServersFirstAnswer)
{
    using Access = PermissionProbe::MicrophoneAccess;
    const struct {
        const char* name;
        bool knownAtStart;
        // When the server's first answer comes, if at all.
        std::optional<int> answerAfterMs;
        Mic expected;
    } rows[] = {
        {"answered before", true, std::nullopt, Mic::granted},
        {"answers while waited for", false, 150, Mic::granted},
        {"never answers", false, std::nullopt, Mic::unavailable},
    };
    for (const auto& row : rows) {
        // microphoneKnown false stands for a sound server that has not answered yet, and
        // microphone then holds a placeholder of unavailable.
        probe->microphoneKnown = row.knownAtStart;
        probe->microphone = row.knownAtStart ? Access::granted : Access::unavailable;
        auto service = make();
        if (row.answerAfterMs) {
            // This timer fires on the test thread, so the wait in TaskWait::run must keep the
            // event loop running for a 150 ms answer to arrive within the 2000 ms bound.
            QTimer::singleShot(*row.answerAfterMs, [this] { probe->changeMicrophone(Access::granted); });
        }
        EXPECT_EQ(TaskWait::run(service->settledMicrophoneStatus(std::chrono::milliseconds(2000))),
                  row.expected)
            << row.name;
        // The settled status is also stored. A server that never answers leaves it unavailable
        // after the bound.
        EXPECT_EQ(service->micPermissionStatus(), row.expected) << row.name;
    }
}

TEST_F(PermissionServiceTest, NoMicrophoneIsNoRefusal)
{
    probe->microphone = PermissionProbe::MicrophoneAccess::unavailable;
    auto service = make();
    std::optional<bool> answer;
    service->requestMicrophonePermission([&](bool granted) { answer = granted; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    EXPECT_FALSE(*answer);
    // A missing microphone answers false, yet the status stays unavailable rather than becoming
    // denied.
    EXPECT_EQ(service->micPermissionStatus(), Mic::unavailable);
}

TEST_F(PermissionServiceTest, WaylandSessionSaysWhatItCannotDo)
{
    probe->wayland = true;
    auto service = make();
    EXPECT_FALSE(service->hasScreenCapturePermission());
    EXPECT_EQ(service->screenCaptureNotice(), PermissionService::waylandUnsupportedNotice());
    EXPECT_TRUE(
        service->screenCaptureNotice().contains(QStringLiteral("not supported in a Wayland session")));

    // Under Wayland, opening the settings shows the notice as a message.
    service->openScreenCaptureSettings();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("not supported in a Wayland session")));

    // With XWayland answering, capture works for X11 windows, and the notice says so.
    probe->screenCapture = true;
    service->checkPermission();
    EXPECT_EQ(service->screenCaptureNotice(), PermissionService::waylandX11OnlyNotice());
}

TEST_F(PermissionServiceTest, RevealOpensTheExecutablesFolder) {
    auto service = make();
    // Reveal opens the executable's own folder as a local file URL, through the Desktop openUrl
    // callback.
    service->revealAppInFinder();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.first().isLocalFile());
    EXPECT_EQ(opened.first().toLocalFile(), QCoreApplication::applicationDirPath());
}

} // namespace
