// The recording commands against a fake recording service: the toggles, the microphone
// pre-prompt, failed starts and the presentation of a finished or failed recording.
#include "Services/HotkeyService.h"

#include "Models/AppSettings.h"
#include "Models/RecordingResult.h"
#include "Platform/FakeDisplayServer.h"
#include "Platform/FakeGlobalShortcutRegistrar.h"
#include "Platform/FakePermissionProbe.h"
#include "Services/CaptureService.h"
#include "Services/DiagnosticLog.h"
#include "Services/DiagnosticUploader.h"
#include "Services/FileService.h"
#include "Services/OverlayService.h"
#include "Services/PermissionService.h"
#include "Services/RecordingError.h"
#include "Services/RecordingService.h"
#include "Services/ScrollCaptureService.h"
#include "Utilities/UserDefaults.h"
#include "Views/CapturePreviewController.h"
#include "Views/OverlayPanel.h"
#include "Views/RecordingControlBarController.h"
#include "Views/SelectionOverlayView.h"
#include "support/PatternWindow.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using State = RecordingService::State;
using MicAccess = PermissionProbe::MicrophoneAccess;

// Starts and stops as a test scripts it; a start while not idle is refused like the real service.
class FakeRecordingService final : public RecordingService {
public:
    using RecordingService::RecordingService;

    // Appends the request before begin() can throw, so regionStarts counts every attempt that
    // reached the service, refused or failed ones included; the tests wait on that count to know a
    // start was tried.
    QCoro::Task<> startRegion(QRectF rect, quint32 displayID) override
    {
        regionStarts.append({rect, displayID});
        begin();
        co_return;
    }
    // Records the display ID before begin(), as startRegion does, so the mic tests can wait for
    // fullscreenStarts to grow whatever the start's outcome.
    QCoro::Task<> startFullscreen(quint32 displayID) override
    {
        fullscreenStarts.append(displayID);
        begin();
        co_return;
    }
    // Counts the call and moves to stopping rather than idle. isRecording() is false in that
    // state, and a later toggle then tries a fresh start that begin() refuses.
    QCoro::Task<> stop() override
    {
        ++stops;
        setState(State::stopping);
        co_return;
    }
    // Puts the service straight into any state without a start, e.g. recording or paused before a
    // stop toggle, or idle to reset between table cases.
    void enter(State state) { setState(state); }

    struct RegionStart {
        QRectF rect;
        quint32 displayID;
    };
    QList<RegionStart> regionStarts;
    QList<quint32> fullscreenStarts;
    int stops = 0;
    // When set, every start throws this error before the state is looked at.
    std::optional<RecordingError> startFailure;

private:
    // Order matters: a scripted failure wins over the state check; otherwise any state other than
    // idle, stopping included, is refused with alreadyRecording, whose text the tests read as "A
    // recording is already in progress."; only then does the state become recording.
    void begin()
    {
        if (startFailure) {
            throw *startFailure;
        }
        if (state() != State::idle) {
            throw RecordingError(RecordingError::Code::alreadyRecording);
        }
        setState(State::recording);
    }
};

// One 800x600 monitor with display ID 1, the microphone setting off, and presentation hooks that
// collect alerts, warnings, revealed files and notices into lists the tests assert on.
class HotkeyServiceRecordingTest : public testing::Test {
protected:
    HotkeyServiceRecordingTest()
    {
        display.monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 800, 600), 1.0, true)};
        display.desktop = patternImage(QSize(800, 600), 3);
        // Maps the application's primary QScreen name to display 1; the full-screen test shows
        // this mapping, not the monitor's primary flag, picks the display to record.
        display.screenIDs = {{QGuiApplication::primaryScreen()->name(), 1}};
        // Off by default so the microphone question is reached only in tests that turn the setting
        // on.
        settings.setRecordingMic(false);
        service.setPresentation({
            .showAlert = [this](const QString& text) { alerts << text; },
            .openEditor = [](const QImage&, const QUrl&) {},
            .askToIncludeMicrophone =
                [this] {
                    // Counts each question. onMicQuestion lets a case change the probe's
                    // microphone access as the desktop's answer would, and micAnswer is returned
                    // as the user's choice: true continues, false records without the microphone.
                    ++micQuestions;
                    if (onMicQuestion) {
                        onMicQuestion();
                    }
                    return micAnswer;
                },
            .showWarning = [this](const QString& title,
                                  const QString& text) { warnings << title + QStringLiteral(": ") + text; },
            .revealFile = [this](const QUrl& url) { revealed << url; },
            .showNotice = [this](const QString& title,
                                 const QString& body) { notices << title + QStringLiteral(": ") + body; },
        });
        // These controllers and the uploader are shared across tests, so their state is reset
        // here, and the finished-recording test reads consecutiveFailures.
        DiagnosticUploader::shared().consecutiveFailures = 0;
        RecordingControlBarController::shared().dismiss();
        // A no-op opener keeps the preview from opening any file it is given.
        CapturePreviewController::shared().setOpener([](const QUrl&) {});
    }
    // Closes the shared overlays, preview and bar so nothing a test left up is seen by the next
    // one.
    ~HotkeyServiceRecordingTest() override
    {
        overlays.dismissOverlays();
        CapturePreviewController::shared().dismiss();
        RecordingControlBarController::shared().dismiss();
    }

    // The names of the recording events sent so far, in order.
    QStringList recordingEvents() const
    {
        // Keeps only events whose name contains "recording_", cut from that point on: a name like
        // "foo_recording_started" becomes "recording_started".
        QStringList names;
        for (const auto& event : analytics.client->events()) {
            const qsizetype at = event.name.indexOf(QStringLiteral("recording_"));
            if (at >= 0) {
                names << event.name.mid(at);
            }
        }
        return names;
    }
    // True only while the shared bar controller is tied to this fixture's recording service.
    bool barShown() const { return RecordingControlBarController::shared().service() == &recording; }
    bool overlaysUp()
    {
        // Polls for up to 10 seconds because the overlays come up after the toggle returns; false
        // on timeout.
        return QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000);
    }
    // Ends the area selection as the overlay service does: overlays gone, then the handler.
    void select(const QRectF& rect, quint32 displayID = 1)
    {
        ASSERT_TRUE(overlaysUp());
        ASSERT_TRUE(overlays.onSelectionComplete);
        // The overlays are gone before the completion handler runs, in the order the overlay
        // service uses.
        overlays.dismissOverlays();
        overlays.onSelectionComplete(rect, displayID, std::nullopt);
    }
    bool logged(const QString& line)
    {
        // Polls the shared diagnostic log for up to 5 seconds for an entry containing the text,
        // since the log line can land after the alert.
        return QTest::qWaitFor(
            [&] {
                for (const auto& entry : DiagnosticLog::shared().snapshot()) {
                    if (entry.msg.contains(line)) {
                        return true;
                    }
                }
                return false;
            },
            5000);
    }
    // Lets queued tasks run.
    static void settle() { QTest::qWait(50); }

    // Members are built in this order and destroyed in reverse; the hotkey service comes last
    // because it holds references to the services above it.
    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir folder;
    AppSettings settings;
    FakeDisplayServer display;
    // Starts with screen access; tests flip screenCapture or microphone on the probe.
    std::shared_ptr<FakePermissionProbe> probe = FakePermissionProbe::withScreenAccess();
    // Desktop hooks are stubbed so no relaunch, message, URL or quit reaches the real desktop.
    PermissionService permissions{probe, PermissionService::Desktop{
                                             .askToRelaunch = [] { return false; },
                                             .showMessage = [](const QString&, const QString&) {},
                                             .openUrl = [](const QUrl&) { return true; },
                                             .startNewInstance = [] { return false; },
                                             .quit = [] {},
                                         }};
    CaptureService capture{settings, display};
    OverlayService overlays{display};
    FileService files;
    ScrollCaptureService scroll{capture, files, settings};
    // The fake replaces the real recording service, so starts only change its state and counters.
    FakeRecordingService recording{settings, permissions};
    FakeGlobalShortcutRegistrar registrar{UserDefaults::standard()};
    HotkeyService service{capture, overlays, scroll, files, settings, permissions, recording, registrar};

    QStringList alerts;
    QStringList warnings;
    QList<QUrl> revealed;
    QStringList notices;
    int micQuestions = 0;
    bool micAnswer = false;
    std::function<void()> onMicQuestion;
};

TEST_F(HotkeyServiceRecordingTest, RefusedGateStartsNothing)
{
    // The permission service reads the probe only when checked, so the refusal is made known
    // before the toggles run.
    probe->screenCapture = false;
    permissions.checkPermission();
    service.recordRegionOrStop();
    service.recordFullscreenOrStop();
    settle();
    // Neither a selection handler nor overlays, a start, an alert or a usage event may follow a
    // refused gate.
    EXPECT_FALSE(overlays.onSelectionComplete);
    EXPECT_FALSE(overlays.isShowingOverlays());
    EXPECT_TRUE(recording.regionStarts.isEmpty());
    EXPECT_TRUE(recording.fullscreenStarts.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(recordingEvents().isEmpty());
}

TEST_F(HotkeyServiceRecordingTest, RegionToggleRecordsTheSelectedAreaAndShowsTheBar)
{
    service.recordRegionOrStop();
    // The start waits for the area selection, so nothing has started when the command returns.
    EXPECT_TRUE(recording.regionStarts.isEmpty()) << "the command returns at once";
    ASSERT_TRUE(overlaysUp());
    EXPECT_FALSE(overlays.onSelectionCancelled);

    select(QRectF(10, 20, 300, 200), 1);
    // select() called the handler, which cleared itself.
    EXPECT_FALSE(overlays.onSelectionComplete) << "the handler clears itself";
    ASSERT_TRUE(QTest::qWaitFor([&] { return barShown(); }, 5000));
    ASSERT_EQ(recording.regionStarts.size(), 1);
    EXPECT_EQ(recording.regionStarts[0].rect, QRectF(10, 20, 300, 200));
    EXPECT_EQ(recording.regionStarts[0].displayID, 1u);
    EXPECT_TRUE(service.isRecording());
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(HotkeyServiceRecordingTest, FullscreenToggleRecordsTheMainScreensDisplay)
{
    // setStandard swaps the process-wide display server and returns the previous one. Monitor 5 is
    // flagged primary, but the primary QScreen maps to 4, so 4 is the expected display.
    auto previous = DisplayServer::setStandard([] {
        auto standard = std::make_unique<FakeDisplayServer>();
        standard->monitorList = {
            FakeDisplayServer::monitor(4, QStringLiteral("L"), QRect(0, 0, 800, 600), 1.0),
            FakeDisplayServer::monitor(5, QStringLiteral("R"), QRect(800, 0, 800, 600), 1.0, true)};
        standard->screenIDs = {{QGuiApplication::primaryScreen()->name(), 4}};
        return standard;
    }());
    service.recordFullscreenOrStop();
    const bool shown = QTest::qWaitFor([&] { return barShown(); }, 5000);
    // Restored before asserting so a failed assertion cannot leave the fake installed for later
    // tests.
    DisplayServer::setStandard(std::move(previous));
    ASSERT_TRUE(shown);
    EXPECT_EQ(recording.fullscreenStarts, QList<quint32>{4}) << "the screen's own display, not the primary";
    EXPECT_FALSE(overlays.isShowingOverlays());
}

TEST_F(HotkeyServiceRecordingTest, EitherToggleStopsARunningOrPausedRecordingWithoutGateOrPrompt)
{
    // Were the gate or the pre-prompt run, the desktop would be asked or the question shown.
    probe->screenCapture = false;
    // Screen access off and the microphone setting on: if the stop path ran the gate or the
    // pre-prompt, probe->requests or micQuestions would rise.
    settings.setRecordingMic(true);
    const struct {
        const char* name;
        State state;
        bool regionToggle;
    } cases[] = {
        {"region toggle, area recording", State::recording, true},
        {"region toggle stops a full-screen recording", State::recording, true},
        {"full-screen toggle stops an area recording", State::recording, false},
        {"region toggle while paused", State::paused, true},
        {"full-screen toggle while paused", State::paused, false},
    };
    // The expected stop count; each case waits until the fake's counter passes it by one.
    int stops = 0;
    for (const auto& c : cases) {
        recording.enter(c.state);
        ASSERT_TRUE(service.isRecording()) << c.name;
        // The fake's stop leaves the state at stopping, so the next case's enter() is what makes
        // it recording or paused again.
        c.regionToggle ? service.recordRegionOrStop() : service.recordFullscreenOrStop();
        ASSERT_TRUE(QTest::qWaitFor([&] { return recording.stops == stops + 1; }, 5000)) << c.name;
        ++stops;
        EXPECT_FALSE(service.isRecording()) << c.name;
    }
    settle();
    EXPECT_EQ(probe->requests, 0);
    EXPECT_EQ(micQuestions, 0);
    EXPECT_FALSE(overlays.onSelectionComplete);
    EXPECT_TRUE(recording.regionStarts.isEmpty());
    EXPECT_TRUE(recording.fullscreenStarts.isEmpty());
}

// Stopping does not count as recording, so the toggle tries a new start and the fake refuses it;
// the alert and a log line naming the command carry the refusal text.
TEST_F(HotkeyServiceRecordingTest, ToggleWhileStoppingAttemptsANewRecordingThatTheServiceRefuses)
{
    const QString refusal = QStringLiteral("A recording is already in progress.");
    recording.enter(State::stopping);
    EXPECT_FALSE(service.isRecording());

    service.recordFullscreenOrStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 1; }, 5000));
    EXPECT_EQ(alerts[0], refusal);
    EXPECT_TRUE(
        logged(QStringLiteral("[HotkeyService] capture.recording.fullscreen start failed: ") + refusal));

    service.recordRegionOrStop();
    // The region command still shows the selection first; the refusal comes only after the area is
    // chosen.
    select(QRectF(0, 0, 100, 100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 2; }, 5000));
    EXPECT_EQ(alerts[1], refusal);
    EXPECT_TRUE(logged(QStringLiteral("[HotkeyService] capture.recording.region start failed: ") + refusal));
    // A toggle while stopping never calls stop again, and no bar is shown for a refused start.
    EXPECT_EQ(recording.stops, 0);
    EXPECT_FALSE(barShown());
}

TEST_F(HotkeyServiceRecordingTest, EscapeDuringTheSelectionRecordsNothing)
{
    // Access already granted, so no question is asked before the overlays appear.
    settings.setRecordingMic(true);
    probe->microphone = MicAccess::granted;
    service.recordRegionOrStop();
    ASSERT_TRUE(overlaysUp());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape sent to the first overlay panel's view closes the overlays at once, as the next line
    // checks without waiting.
    QApplication::sendEvent(overlays.panels().first()->view(), &escape);
    EXPECT_FALSE(overlays.isShowingOverlays());
    settle();
    EXPECT_TRUE(recording.regionStarts.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_TRUE(recordingEvents().isEmpty());
    EXPECT_FALSE(barShown());
}

// startFailure is thrown before the state check, so the fullscreen start fails with
// displayNotFound.
TEST_F(HotkeyServiceRecordingTest, FailedStartIsLoggedAndAlertedWithoutTheBar)
{
    recording.startFailure = RecordingError(RecordingError::Code::displayNotFound);
    service.recordFullscreenOrStop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 5000));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Could not find the target display.")});
    EXPECT_TRUE(logged(QStringLiteral(
        "[HotkeyService] capture.recording.fullscreen start failed: Could not find the target display.")));
    EXPECT_FALSE(barShown());
    // Usage events are sent only for started recordings.
    EXPECT_TRUE(recordingEvents().isEmpty()) << "no usage event on a failed start";
}

// The question appears only with the setting on and access undetermined. Denied access starts
// muted with its event, and "record without mic" is not remembered: the last two identical cases
// are each asked again.
TEST_F(HotkeyServiceRecordingTest, MicrophonePrePromptAsksOnlyWhileAccessIsUndetermined)
{
    const QString shown = QStringLiteral("recording_mic_pre_prompt_shown");
    const QString proceed = QStringLiteral("recording_mic_pre_prompt_continue");
    const QString skipped = QStringLiteral("recording_mic_pre_prompt_skipped");
    const QString muted = QStringLiteral("recording_started_with_mic_muted_due_to_denial");
    const struct {
        const char* name;
        bool micSetting;
        MicAccess access;
        bool answer;
        // The desktop's answer to the request after "Continue".
        MicAccess afterRequest;
        QStringList events;
    } cases[] = {
        {"setting off, undetermined", false, MicAccess::undetermined, true, MicAccess::granted, {}},
        {"setting off, denied", false, MicAccess::denied, true, MicAccess::denied, {}},
        {"granted", true, MicAccess::granted, true, MicAccess::granted, {}},
        {"denied", true, MicAccess::denied, true, MicAccess::denied, {muted}},
        {"continue, then granted", true, MicAccess::undetermined, true, MicAccess::granted, {shown, proceed}},
        {"continue, then refused",
         true,
         MicAccess::undetermined,
         true,
         MicAccess::denied,
         {shown, proceed, muted}},
        {"record without mic",
         true,
         MicAccess::undetermined,
         false,
         MicAccess::undetermined,
         {shown, skipped}},
        {"not remembered: asked again",
         true,
         MicAccess::undetermined,
         false,
         MicAccess::undetermined,
         {shown, skipped}},
    };
    for (const auto& c : cases) {
        settings.setRecordingMic(c.micSetting);
        probe->microphone = c.access;
        micAnswer = c.answer;
        // Captures the case by reference and runs inside the question hook, so access changes as
        // the desktop's answer to the request after "Continue" would.
        onMicQuestion = [&] { probe->microphone = c.afterRequest; };
        const int questionsBefore = micQuestions;
        const qsizetype eventsBefore = recordingEvents().size();
        const qsizetype startsBefore = recording.fullscreenStarts.size();
        // Back to idle, since the previous case's start left the fake recording and begin() would
        // refuse.
        recording.enter(State::idle);

        service.recordFullscreenOrStop();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return recording.fullscreenStarts.size() == startsBefore + 1; }, 5000))
            << c.name << ": the recording starts whatever the answer";
        EXPECT_EQ(recordingEvents().mid(eventsBefore), c.events) << c.name;
        // Exactly one question when the case expects the shown event, none otherwise.
        EXPECT_EQ(micQuestions - questionsBefore, c.events.contains(shown) ? 1 : 0) << c.name;
    }
}

// An unavailable microphone asks nothing and sends no events. The log line is written once across
// repeated unavailable starts and again only after a start found a microphone: said is {1, 1, 1,
// 2}.
TEST_F(HotkeyServiceRecordingTest, NoMicrophoneIsNoQuestionAndIsSaidOnce)
{
    const QString line =
        QStringLiteral("[HotkeyService] capture.recording.mic: no microphone found, recording without it");
    const auto timesSaid = [&] {
        // Lets queued log writes land before counting.
        QCoreApplication::processEvents();
        qsizetype count = 0;
        for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
            count += entry.msg == line ? 1 : 0;
        }
        return count;
    };
    settings.setRecordingMic(true);
    const MicAccess steps[] = {MicAccess::unavailable, MicAccess::unavailable, MicAccess::granted,
                               MicAccess::unavailable};
    const qsizetype said[] = {1, 1, 1, 2};
    for (size_t i = 0; i < std::size(steps); ++i) {
        probe->microphone = steps[i];
        const qsizetype eventsBefore = recordingEvents().size();
        const qsizetype startsBefore = recording.fullscreenStarts.size();
        recording.enter(State::idle);
        service.recordFullscreenOrStop();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return recording.fullscreenStarts.size() == startsBefore + 1; }, 5000))
            << i;
        EXPECT_EQ(micQuestions, 0) << i;
        EXPECT_TRUE(recordingEvents().mid(eventsBefore).isEmpty()) << i;
        EXPECT_EQ(timesSaid(), said[i]) << i << ": said again only after a microphone was there";
    }
}

// Rounds halves up with a floor of one: 0.4 gives 1 second, 1.49 gives 1, 1.5 gives 2, 2.5 gives 3
// rather than 2, with "second was" for one and "seconds were" otherwise.
TEST_F(HotkeyServiceRecordingTest, InterruptedRecordingTextRoundsHalvesUpAndSaysAtLeastOneSecond)
{
    const struct {
        double seconds;
        const char* middle;
    } cases[] = {
        {0.4, "the first 1 second was saved"},   {1.0, "the first 1 second was saved"},
        {1.49, "the first 1 second was saved"},  {1.5, "the first 2 seconds were saved"},
        {2.5, "the first 3 seconds were saved"}, {12.0, "the first 12 seconds were saved"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(HotkeyService::interruptedRecordingText(c.seconds).contains(QString::fromUtf8(c.middle)))
            << c.seconds << ": " << HotkeyService::interruptedRecordingText(c.seconds).toStdString();
    }
    EXPECT_EQ(HotkeyService::interruptedRecordingText(12),
              QString::fromUtf8(
                  "Your computer's video encoder stopped during this recording, so only the first 12 "
                  "seconds were saved. Closing other recording or streaming apps \u2014 or restarting "
                  "your computer \u2014 usually clears this up."));
}

// Seconds split into minutes and a remainder with no hours: 61 is "1 minute 1 second", 60 drops
// the zero seconds, 3600 stays "60 minutes".
TEST_F(HotkeyServiceRecordingTest, MaximumLengthTextCountsMinutesAndSeconds)
{
    const struct {
        int seconds;
        const char* length;
    } cases[] = {{30, "30 seconds"},          {60, "1 minute"},    {61, "1 minute 1 second"},
                 {90, "1 minute 30 seconds"}, {600, "10 minutes"}, {3600, "60 minutes"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(HotkeyService::maxDurationReachedText(c.seconds).contains(
            QStringLiteral("maximum length of %1 and").arg(QLatin1String(c.length))))
            << HotkeyService::maxDurationReachedText(c.seconds).toStdString();
    }
}

// Each case sets the failure count to 2, shows the bar and fires the completion callback. Complete
// movies reset the count to 0 and partial ones keep it; a poster frame opens the preview, no
// poster reveals the file instead.
TEST_F(HotkeyServiceRecordingTest, FinishedRecordingClosesTheBarAndIsPresented)
{
    QImage poster(64, 36, QImage::Format_RGB32);
    poster.fill(Qt::darkCyan);
    const struct {
        const char* name;
        std::optional<double> recovered;
        std::optional<QString> cutShortReason;
        bool withPoster;
        int failuresAfter;
        QStringList warnings;
        bool previewed;
        bool revealedInFileManager;
        // Defaulted trailing members let the first four cases leave them out.
        std::optional<int> reachedMax = std::nullopt;
        QStringList notices = {};
    } cases[] = {
        {"normal finish with a poster frame", std::nullopt, std::nullopt, true, 0, {}, true, false},
        {"normal finish without a poster frame", std::nullopt, std::nullopt, false, 0, {}, false, true},
        {"partial movie",
         2.5,
         std::nullopt,
         true,
         2,
         {QStringLiteral("Recording interrupted: ") + HotkeyService::interruptedRecordingText(2.5)},
         true,
         false},
        {"movie cut short by a full disk",
         12.2,
         QStringLiteral("the disk is full"),
         true,
         2,
         {QStringLiteral("Recording interrupted: The recording was cut short (the disk is full). The first "
                         "12 seconds were saved.")},
         true,
         false},
        {"stopped at its maximum length",
         std::nullopt,
         std::nullopt,
         true,
         0,
         {},
         true,
         false,
         600,
         {QString::fromUtf8("Recording stopped: The recording reached its maximum length of 10 minutes and "
                            "was saved. The maximum is set in Settings \u2192 Recording.")}},
    };
    int index = 0;
    for (const auto& c : cases) {
        // A fresh file name per case, so the preview's URL differs from the previous case whenever
        // a preview is opened.
        const QUrl movie =
            QUrl::fromLocalFile(folder.filePath(QStringLiteral("Quillshot Recording %1.mp4").arg(++index)));
        DiagnosticUploader::shared().consecutiveFailures = 2;
        warnings.clear();
        notices.clear();
        revealed.clear();
        CapturePreviewController::shared().dismiss();
        CapturePreviewController::shared().setOpener([](const QUrl&) {});
        RecordingControlBarController::shared().show(recording, permissions);
        const std::optional<QUrl> previewBefore = CapturePreviewController::shared().fileURL();

        RecordingResult result;
        result.fileURL = movie;
        result.recoveredPartialSeconds = c.recovered;
        result.cutShortReason = c.cutShortReason;
        result.reachedMaxDurationSeconds = c.reachedMax;
        if (c.withPoster) {
            result.posterFrame = poster;
        }
        // Calls the completion callback the hotkey service set on the recording service, as a
        // finished recording would.
        recording.onCompleted(result);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !barShown(); }, 5000)) << c.name;
        EXPECT_EQ(DiagnosticUploader::shared().consecutiveFailures, c.failuresAfter) << c.name;
        EXPECT_EQ(warnings, c.warnings) << c.name;
        EXPECT_EQ(notices, c.notices) << c.name;
        // A preview counts as opened when the shared preview's file URL changed.
        EXPECT_EQ(CapturePreviewController::shared().fileURL() != previewBefore, c.previewed) << c.name;
        EXPECT_EQ(revealed, c.revealedInFileManager ? QList<QUrl>{movie} : QList<QUrl>{}) << c.name;
    }
}

// An error with a detail shows it in parentheses after the message.
TEST_F(HotkeyServiceRecordingTest, FailedRecordingClosesTheBarAndAlertsEvenAfterTheServiceIsGone)
{
    RecordingControlBarController::shared().show(recording, permissions);
    recording.onFailed(RecordingError(RecordingError::Code::writerSetupFailed, QStringLiteral("disk gone")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.isEmpty(); }, 5000));
    EXPECT_EQ(alerts[0], QStringLiteral("Couldn't save the recording (disk gone)."));
    EXPECT_FALSE(barShown());

    // A shortcut service that is gone still has its bar closed, and nothing touches it.
    auto shortLived = std::make_unique<HotkeyService>(capture, overlays, scroll, files, settings, permissions,
                                                      recording, registrar);
    RecordingControlBarController::shared().show(recording, permissions);
    const auto onFailed = recording.onFailed;
    shortLived.reset();
    onFailed(RecordingError(RecordingError::Code::recordingTooShort));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !barShown(); }, 5000));
    EXPECT_EQ(alerts.size(), 1);
}

} // namespace
