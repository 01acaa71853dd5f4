// The capture commands against fakes: the permission gate, the source of a region, the
// presentation rules, the failure run, the events and the shortcut wiring.
#include "Services/HotkeyService.h"

#include "App/AppNotifications.h"
#include "Models/AppSettings.h"
#include "Models/GlobalShortcut.h"
#include "Platform/FakeDisplayServer.h"
#include "Platform/FakeGlobalShortcutRegistrar.h"
#include "Platform/FakePermissionProbe.h"
#include "Services/CaptureService.h"
#include "Services/DiagnosticUploader.h"
#include "Services/FileService.h"
#include "Services/OverlayService.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "Services/ScrollCaptureService.h"
#include "Utilities/UserDefaults.h"
#include "Views/CapturePreviewController.h"
#include "Views/CountdownOverlay.h"
#include "Views/ModePickerPanel.h"
#include "support/PatternWindow.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedQuit.h"
#include "support/TestDefaults.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Fixture: each test builds a fresh service graph over fakes: one 800x600 monitor, a temporary
// save folder, a probe that grants screen access and a fake shortcut registrar. Members are built
// in declaration order, and later members take references to earlier ones, so that order must
// hold.
class HotkeyServiceTest : public testing::Test {
protected:
    // Saves go to the temporary folder, and the editor, preview and clipboard are off, so by
    // default a capture only writes a file; tests turn these back on where needed.
    HotkeyServiceTest()
    {
        // A single monitor at scale 1.0 with id 1, the id select() passes unless told otherwise.
        display.monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 800, 600), 1.0, true)};
        // Grabs on the fake display come from this image, so tests can compare a saved file with a
        // crop of it.
        display.desktop = patternImage(QSize(800, 600), 3);
        // Ties the primary Qt screen's name to monitor id 1, so the services can relate that
        // screen to the fake monitor.
        display.screenIDs = {{QGuiApplication::primaryScreen()->name(), 1}};
        settings.setSavePath(folder.path());
        settings.setOpenEditorAfterCapture(false);
        settings.setShowPreviewThumbnail(false);
        settings.setCopyToClipboard(false);
        // The hooks record alerts and editor URLs instead of showing anything, so tests can count
        // them.
        service.setPresentation({
            .showAlert = [this](const QString& text) { alerts << text; },
            .openEditor = [this](const QImage&, const QUrl& url) { editorOpened << url; },
        });
        // The uploader is a shared singleton whose count outlives a test; resetting it here lets
        // the failure-run test expect exactly 1, 2, 3.
        DiagnosticUploader::shared().consecutiveFailures = 0;
        // A no-op opener means a preview shown during a test opens nothing outside it.
        CapturePreviewController::shared().setOpener([](const QUrl&) {});
    }
    // The preview is shared, so it is dismissed here to keep one test's file URL out of the next
    // test's before-and-after comparison.
    ~HotkeyServiceTest() override { CapturePreviewController::shared().dismiss(); }

    // Matches on the end of the name, so "screenshot_started" finds every event whose name ends
    // with it, in recording order.
    QList<RecordingAnalyticsClient::Event> events(const QString& name) const
    {
        QList<RecordingAnalyticsClient::Event> found;
        for (const auto& event : analytics.client->events()) {
            if (event.name.endsWith(name)) {
                found << event;
            }
        }
        return found;
    }
    // Polls for up to 10 seconds. Count is a running total for the test, so a second capture waits
    // for 2, not 1.
    bool waitForEvent(const QString& name, int count = 1)
    {
        return QTest::qWaitFor([&] { return events(name).size() >= count; }, 10000);
    }
    // A finished selection on the overlays, as the overlay service reports it.
    void select(const QRectF& rect, std::optional<QImage> frozen = std::nullopt, quint32 displayID = 1)
    {
        // Stops the test early if no region capture has installed the selection callback.
        ASSERT_TRUE(overlays.onSelectionComplete);
        // The overlays take their stills first; the selection ends with them gone.
        ASSERT_TRUE(QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000));
        overlays.dismissOverlays();
        // The grab count at the moment of selection, so a test can prove that saving from a frozen
        // still added no grab.
        grabsAtSelection = display.grabRequests().size();
        // With frozen empty, the service has to grab the rect live from displayID.
        overlays.onSelectionComplete(rect, displayID, frozen);
    }
    qsizetype grabsAtSelection = 0;

    ScopedMemoryDefaults defaults;
    // Supplies the recording client whose events events() searches.
    ScopedAnalytics analytics;
    QTemporaryDir folder;
    AppSettings settings;
    FakeDisplayServer display;
    // Access is there from the start, so no relaunch is pending.
    std::shared_ptr<FakePermissionProbe> probe = FakePermissionProbe::withScreenAccess();
    // Counts the relaunch questions; the stub always answers no, so no relaunch happens.
    int relaunchQuestions = 0;
    QList<QUrl> opened;
    // Messages are dropped, URLs are collected in opened and reported as opened, and starting a
    // new instance fails, so no test leaves the process.
    PermissionService permissions{probe,
                                  PermissionService::Desktop{
                                      .askToRelaunch = [this] { return ++relaunchQuestions, false; },
                                      .showMessage = [](const QString&, const QString&) {},
                                      .openUrl = [this](const QUrl& url) { return opened << url, true; },
                                      .startNewInstance = [] { return false; },
                                      .quit = [] {},
                                  }};
    CaptureService capture{settings, display};
    OverlayService overlays{display};
    FileService files;
    ScrollCaptureService scroll{capture, files, settings};
    RecordingService recording{settings, permissions};
    // Bindings are read from and written to the standard user defaults, where the rebinding test
    // checks the stored text.
    FakeGlobalShortcutRegistrar registrar{UserDefaults::standard()};
    // Building the service registers its shortcuts with the registrar at once: the binding test
    // sees three grabbed keys with no further call.
    HotkeyService service{capture, overlays, scroll, files, settings, permissions, recording, registrar};
    QStringList alerts;
    QList<QUrl> editorOpened;
};

// Without access, each command only asks the desktop for access and starts polling. Once access
// appears while running, canStartCapture refuses and asks for a relaunch instead of capturing.
TEST_F(HotkeyServiceTest, GateRefusesSilentlyWithoutPermissionAndAsksForRelaunchAfterALateGrant)
{
    // Access is withdrawn before the check, so the permission service records it as missing.
    probe->screenCapture = false;
    permissions.checkPermission();
    service.startRegionCapture();
    service.startWindowCapture();
    service.startDelayedCapture(3, CaptureMode::fullscreen);
    // Three commands give three requests: a refused command still asks every time.
    EXPECT_EQ(probe->requests, 3) << "each command asks the desktop for access";
    EXPECT_TRUE(permissions.isPolling());
    EXPECT_FALSE(overlays.onSelectionComplete) << "no selection was started";
    EXPECT_TRUE(events(QStringLiteral("screenshot_started")).isEmpty());

    // Granted while running: every command now asks for a relaunch and captures nothing.
    probe->screenCapture = true;
    // A grant that arrives late is still refused here; this check is what raises the relaunch
    // question, and the stub answers no.
    EXPECT_FALSE(service.canStartCapture());
    EXPECT_GE(relaunchQuestions, 1);
    EXPECT_TRUE(events(QStringLiteral("screenshot_started")).isEmpty());
}

// Escape is grabbed globally while the countdown runs and released both on cancel and when the
// count reaches zero.
TEST_F(HotkeyServiceTest, EscapeDuringTheCountdownCallsOffTheDelayedCapture)
{
    const QKeySequence escape(Qt::Key_Escape);
    CountdownOverlay& countdown = CountdownOverlay::shared();
    // 40 ms ticks make three steps take about 120 ms. The overlay is shared, so the tick is set
    // back to 1000 further down.
    countdown.setTickMs(40);
    service.startDelayedCapture(3, CaptureMode::fullscreen);
    ASSERT_TRUE(countdown.isRunning());
    EXPECT_TRUE(registrar.grabbedKeys.contains(escape)) << "the badge takes no keys: Escape is grabbed";

    registrar.tap(escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !countdown.isRunning(); }, 5000));
    EXPECT_FALSE(registrar.grabbedKeys.contains(escape)) << "Escape is given back to other programs";
    // Well past the moment the capture would have been taken.
    QTest::qWait(3 * 40 + CountdownOverlay::uncoverMs + 300);
    EXPECT_TRUE(events(QStringLiteral("screenshot_started")).isEmpty());

    // A countdown left alone captures, and gives Escape back at zero.
    service.startDelayedCapture(1, CaptureMode::fullscreen);
    EXPECT_TRUE(registrar.grabbedKeys.contains(escape));
    EXPECT_TRUE(waitForEvent(QStringLiteral("screenshot_started")));
    EXPECT_FALSE(registrar.grabbedKeys.contains(escape));
    // Restores the shared countdown's tick for the tests that follow.
    countdown.setTickMs(1000);
    // The grab runs off the main thread on this fixture's display: it ends before the fixture does.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return !events(QStringLiteral("screenshot_captured")).isEmpty() ||
                   !events(QStringLiteral("screenshot_failed")).isEmpty();
        },
        10000));
}

// A region saved from a frozen still reuses the overlay's image and reports source "frozen".
// Without a still, the service grabs the rect live and reports "live".
TEST_F(HotkeyServiceTest, RegionIsSavedFromTheFrozenStillOrGrabbedLiveAndReported)
{
    // Spies on the completion signal, whose second argument carries the saved file's URL.
    QSignalSpy completed(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted);
    service.startRegionCapture();
    // value(0) gives an empty event when none was logged, so a missing start fails the check
    // instead of crashing.
    ASSERT_EQ(events(QStringLiteral("screenshot_started")).value(0).properties.value(QStringLiteral("mode")),
              QStringLiteral("region"));

    // The still holds exactly the pixels of the selected rect, so the saved file can be compared
    // with it.
    const QImage still = display.desktop.copy(10, 10, 50, 40);
    select(QRectF(10, 10, 50, 40), still);
    ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_captured")));
    EXPECT_EQ(display.grabRequests().size(), grabsAtSelection) << "a frozen still needs no second grab";
    QVariantMap properties = events(QStringLiteral("screenshot_captured")).constLast().properties;
    EXPECT_EQ(properties.value(QStringLiteral("source")), QStringLiteral("frozen"));
    EXPECT_EQ(properties.value(QStringLiteral("mode")), QStringLiteral("region"));
    EXPECT_TRUE(properties.contains(QStringLiteral("duration_ms")));
    EXPECT_TRUE(properties.contains(QStringLiteral("file_size_kb")));
    ASSERT_EQ(completed.size(), 1);
    const QUrl saved = completed.at(0).at(1).toUrl();
    EXPECT_TRUE(saved.toLocalFile().startsWith(folder.path()));
    EXPECT_TRUE(QFileInfo(saved.toLocalFile()).fileName().startsWith(QStringLiteral("Screenshot ")));
    // Both sides are converted to RGB32 so a format difference between the reloaded file and the
    // still doesn't fail the comparison.
    EXPECT_EQ(QImage(saved.toLocalFile()).convertToFormat(QImage::Format_RGB32),
              still.convertToFormat(QImage::Format_RGB32));

    service.startRegionCapture();
    select(QRectF(100, 100, 30, 20));
    ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_captured"), 2));
    properties = events(QStringLiteral("screenshot_captured")).constLast().properties;
    EXPECT_EQ(properties.value(QStringLiteral("source")), QStringLiteral("live"));
    // At scale 1.0, the live grab asks the display for the selection rect unchanged.
    EXPECT_EQ(display.grabRequests().constLast(), QRect(100, 100, 30, 20));
    // Successful captures leave the failure run at zero.
    EXPECT_EQ(DiagnosticUploader::shared().consecutiveFailures, 0);
}

// Table of setting combinations: the editor takes precedence over the preview, and the onboarding
// flag suppresses both for one capture and is then cleared.
TEST_F(HotkeyServiceTest, PresentationFollowsTheSettingsAndTheOnboardingFlagCoversOneCapture)
{
    struct Case {
        const char* name;
        bool editor;
        bool preview;
        bool onboarding;
        bool expectEditor;
        bool expectPreview;
    };
    const Case cases[] = {
        {"both on: only the editor", true, true, false, true, false},
        {"preview only", false, true, false, false, true},
        {"both off: neither", false, false, false, false, false},
        {"onboarding demo: neither", true, true, true, false, false},
    };
    // Events pile up across cases, so each case waits for the running total.
    int captured = 0;
    for (const Case& c : cases) {
        settings.setOpenEditorAfterCapture(c.editor);
        settings.setShowPreviewThumbnail(c.preview);
        settings.suppressPresentationForOnboardingDemoCapture = c.onboarding;
        editorOpened.clear();
        // Dismissing first and then reading the URL means any later change comes from this
        // capture's preview.
        CapturePreviewController::shared().dismiss();
        const std::optional<QUrl> previewBefore = CapturePreviewController::shared().fileURL();
        service.startRegionCapture();
        select(QRectF(0, 0, 20, 20), display.desktop.copy(0, 0, 20, 20));
        ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_captured"), ++captured)) << c.name;
        EXPECT_EQ(editorOpened.size(), c.expectEditor ? 1 : 0) << c.name;
        EXPECT_EQ(CapturePreviewController::shared().fileURL() != previewBefore, c.expectPreview) << c.name;
        // The flag is cleared after each capture, so it covers exactly one.
        EXPECT_FALSE(settings.suppressPresentationForOnboardingDemoCapture) << c.name;
    }
}

// Once a quit has begun that nobody can answer, a capture that finishes is saved and nothing else:
// no editor, preview or clipboard notice opens after the app has gone; and no new capture starts.
TEST_F(HotkeyServiceTest, DuringAQuitACaptureIsOnlySavedAndNoNewOneStarts)
{
    // Every presentation is on, so the quit can be seen to suppress each of them.
    settings.setOpenEditorAfterCapture(true);
    settings.setShowPreviewThumbnail(true);
    settings.setCopyToClipboard(true);
    QGuiApplication::clipboard()->clear();
    const std::optional<QUrl> previewBefore = CapturePreviewController::shared().fileURL();
    service.startRegionCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000));
    // The quit starts once the overlays are up but before the selection completes, so the capture
    // is in flight when the quit begins.
    const ScopedQuit quit;
    select(QRectF(0, 0, 20, 20), display.desktop.copy(0, 0, 20, 20));
    ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_captured")));
    // Exactly one file: the save itself still happens.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(editorOpened.isEmpty());
    EXPECT_EQ(CapturePreviewController::shared().fileURL(), previewBefore);
    // The clipboard was cleared above, so a null image shows that the copy was skipped.
    EXPECT_TRUE(QGuiApplication::clipboard()->image().isNull());

    service.startRegionCapture();
    service.startFullscreenCapture();
    // 200 ms gives a wrongly accepted command time to show overlays or log a start; neither may
    // appear.
    QTest::qWait(200);
    EXPECT_FALSE(overlays.isShowingOverlays());
    EXPECT_EQ(events(QStringLiteral("screenshot_started")).size(), 1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
}

// Three region captures on a display that doesn't exist fail in turn. Each failure is logged with
// its mode and error, alerted with the same text and added to the run, and one success resets the
// run.
TEST_F(HotkeyServiceTest, FailuresAreLoggedReportedAlertedAndCountedTowardsARun)
{
    // Display 7 does not exist: every grab fails.
    for (int i = 1; i <= 3; ++i) {
        service.startRegionCapture();
        select(QRectF(0, 0, 10, 10), std::nullopt, 7);
        ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_failed"), i));
        // The count can change after the event is logged, so it is polled until it equals i.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return DiagnosticUploader::shared().consecutiveFailures == i; }, 5000));
    }
    const auto failed = events(QStringLiteral("screenshot_failed")).constLast().properties;
    EXPECT_EQ(failed.value(QStringLiteral("mode")), QStringLiteral("region"));
    EXPECT_FALSE(failed.value(QStringLiteral("error")).toString().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 3; }, 5000));
    // The alert text is exactly the logged error.
    EXPECT_EQ(alerts.constLast(), failed.value(QStringLiteral("error")).toString());
    EXPECT_TRUE(events(QStringLiteral("screenshot_captured")).isEmpty());

    // A success ends the run.
    service.startRegionCapture();
    // Display id 1 exists, so this live grab succeeds.
    select(QRectF(0, 0, 10, 10));
    ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_captured")));
    EXPECT_EQ(DiagnosticUploader::shared().consecutiveFailures, 0);
}

// When the save path can't be written, the chain stops at the save: no completion signal and no
// editor.
TEST_F(HotkeyServiceTest, FailedSaveKeepsNothingFromTheLaterSteps)
{
    settings.setSavePath(QStringLiteral("/proc/no-such-place"));
    // The preview is on, so any step run after the failed save would show.
    settings.setShowPreviewThumbnail(true);
    QSignalSpy completed(&AppNotifications::shared(), &AppNotifications::quillshotCaptureCompleted);
    service.startRegionCapture();
    select(QRectF(0, 0, 10, 10));
    ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_failed")));
    EXPECT_EQ(completed.size(), 0);
    EXPECT_TRUE(editorOpened.isEmpty());
}

// The picker opens on release of the capture keys, not on press. Its key 1 closes it and then
// starts a region capture; Escape closes it with nothing started.
TEST_F(HotkeyServiceTest, CaptureShortcutOpensThePickerOnReleaseAndItsKeysRunTheCommands)
{
    const QKeySequence captureKeys = GlobalShortcut::captureMain().defaultKeys;
    registrar.press(captureKeys);
    // Lets queued events run, so a picker wrongly opened on press would already be visible.
    QCoreApplication::processEvents();
    EXPECT_EQ(ModePickerPanel::shared().panel(), nullptr) << "nothing happens before the release";
    registrar.release(captureKeys);
    ASSERT_TRUE(QTest::qWaitFor([] { return ModePickerPanel::shared().panel() != nullptr; }, 5000));

    ModePickerPanel::shared().handleKey(10); // 1
    EXPECT_EQ(ModePickerPanel::shared().panel(), nullptr);
    // Checked right after the key: the command is queued until the panel is gone, so nothing has
    // started yet.
    EXPECT_TRUE(events(QStringLiteral("screenshot_started")).isEmpty())
        << "the command runs once the bar is gone";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return events(QStringLiteral("screenshot_started")).size() == 1; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000));
    // Closes the region overlays so this capture doesn't block the next shortcut.
    overlays.dismissOverlays();

    registrar.tap(captureKeys);
    ASSERT_TRUE(QTest::qWaitFor([] { return ModePickerPanel::shared().panel() != nullptr; }, 5000));
    ModePickerPanel::shared().handleKey(9); // Escape
    EXPECT_EQ(ModePickerPanel::shared().panel(), nullptr);
    EXPECT_EQ(events(QStringLiteral("screenshot_started")).size(), 1);
}

// What the bar covers takes the programs below a moment to paint again once it goes: the screen
// modes start from the screen as it was before the bar appeared, at once, with no grab after the key.
TEST_F(HotkeyServiceTest, PickerScreenModesStartFromTheScreenAsItWasBeforeThePicker)
{
    // beforePicker is the screen when the shortcut fires; behindTheBar replaces it once the picker
    // is up, so any grab taken after the key would show other pixels.
    const QImage beforePicker = display.desktop.convertToFormat(QImage::Format_RGB32);
    const QImage behindTheBar = patternImage(QSize(800, 600), 9);
    // Restores the earlier screen, opens the picker, then swaps the desktop, so only a still taken
    // before the picker matches beforePicker.
    auto openPicker = [&] {
        display.desktop = beforePicker;
        registrar.tap(GlobalShortcut::captureMain().defaultKeys);
        ASSERT_TRUE(QTest::qWaitFor([] { return ModePickerPanel::shared().panel() != nullptr; }, 5000));
        display.desktop = behindTheBar;
    };

    const QRect window(100, 80, 300, 200);
    // A single window at (100,80), 300x200, in the fake window list for window mode to capture.
    display.windows = QList<DisplayServer::Window>{{7, 4242, window, QStringLiteral("Another program")}};
    openPicker();
    // Grab count after the picker opened; the chosen mode must add none.
    qsizetype grabs = display.grabRequests().size();
    ModePickerPanel::shared().handleKey(12); // 3
    EXPECT_FALSE(ModePickerPanel::shared().onWindow) << "the bar lets go of its commands and the still";
    // On failure, prints the collected alerts to show why.
    ASSERT_TRUE(waitForEvent(QStringLiteral("screenshot_captured"))) << qPrintable(alerts.join(u'\n'));
    EXPECT_EQ(display.grabRequests().size(), grabs);
    const QStringList files = QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
    ASSERT_EQ(files.size(), 1);
    // The file must equal the window's rect cut from the earlier screen: x 100 to 400 and y 80 to
    // 280 of beforePicker.
    EXPECT_EQ(QImage(QDir(folder.path()).filePath(files.first())).convertToFormat(QImage::Format_RGB32),
              beforePicker.copy(window));

    openPicker();
    grabs = display.grabRequests().size();
    ModePickerPanel::shared().handleKey(10); // 1
    ASSERT_TRUE(QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000));
    EXPECT_EQ(display.grabRequests().size(), grabs);
    // The overlay's frozen image for the whole 800x600 monitor must be the screen from before the
    // picker.
    const std::optional<QImage> frozen = overlays.croppedFrozenImage(QRectF(0, 0, 800, 600), 1);
    ASSERT_TRUE(frozen);
    EXPECT_EQ(frozen->convertToFormat(QImage::Format_RGB32), beforePicker);
    overlays.dismissOverlays();

    // A picker closed without a choice keeps nothing of the screen.
    openPicker();
    ModePickerPanel::shared().handleKey(9); // Escape
    EXPECT_FALSE(ModePickerPanel::shared().onRegion);
}

// The shortcut text and grabs follow the registrar. A rebinding is stored as text and moves the
// grab, and a later service reading the same defaults uses the stored keys and reports keys held
// elsewhere as in use.
TEST_F(HotkeyServiceTest, ShortcutsFollowTheStoredBindingsAndShowTheirText)
{
    EXPECT_EQ(service.shortcutDisplayText(QStringLiteral("captureMain")),
              GlobalShortcut::captureMain().defaultKeys.toString(QKeySequence::NativeText));
    // Three shortcuts are grabbed as soon as the service exists.
    EXPECT_EQ(registrar.grabbedKeys.size(), 3);
    registrar.setShortcut(QStringLiteral("captureMain"), QKeySequence(Qt::CTRL | Qt::Key_F9));
    // Stored under the per-name key as the portable text "Ctrl+F9".
    EXPECT_EQ(UserDefaults::standard().stringValue(
                  GlobalShortcutRegistrar::storageKey(QStringLiteral("captureMain"))),
              QStringLiteral("Ctrl+F9"));
    EXPECT_TRUE(registrar.grabbedKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_F9)));
    EXPECT_FALSE(registrar.grabbedKeys.contains(GlobalShortcut::captureMain().defaultKeys));

    // A second registrar over the same defaults, with the default record-region keys marked as
    // held by another program.
    FakeGlobalShortcutRegistrar another{UserDefaults::standard()};
    another.heldElsewhere << GlobalShortcut::recordRegion().defaultKeys;
    HotkeyService second{capture, overlays, scroll, files, settings, permissions, recording, another};
    EXPECT_TRUE(another.isInUse(QStringLiteral("recordRegion")));
    EXPECT_FALSE(another.isInUse(QStringLiteral("captureMain")));
    // Loaded from the stored binding, not the default.
    EXPECT_TRUE(another.grabbedKeys.contains(QKeySequence(Qt::CTRL | Qt::Key_F9)))
        << "the stored choice is used";
}

// One capture at a time: while a selection, a countdown, a scrolling capture or the start of a
// recording runs, the capture shortcut opens no picker and no command starts a second capture.
TEST_F(HotkeyServiceTest, ACaptureInProgressKeepsEveryOtherCommandOut)
{
    const QKeySequence captureKeys = GlobalShortcut::captureMain().defaultKeys;
    // Fires every entry point in a row: the shortcut, each capture command, a delayed capture and
    // the fullscreen recording toggle. Events are processed before and after, so any queued
    // command would run before the checks.
    const auto tryEverything = [&] {
        registrar.tap(captureKeys);
        QCoreApplication::processEvents();
        service.startRegionCapture();
        service.startScrollCapture();
        service.startWindowCapture();
        service.startFullscreenCapture();
        service.startDelayedCapture(3, CaptureMode::region);
        service.recordFullscreenOrStop();
        QCoreApplication::processEvents();
    };
    const auto started = [&] { return events(QStringLiteral("screenshot_started")).size(); };
    // Each case starts one kind of capture and has its own way to end it; the first case is
    // checked right after starting, before the overlays have appeared.
    const struct {
        const char* name;
        std::function<void()> begin;
        std::function<void()> end;
    } cases[] = {
        {"stills of a selection being taken", [&] { service.startRegionCapture(); },
         [&] {
             ASSERT_TRUE(QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000));
             overlays.dismissOverlays();
         }},
        {"selection on screen",
         [&] {
             service.startRegionCapture();
             ASSERT_TRUE(QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000));
         },
         [&] { overlays.dismissOverlays(); }},
        {"countdown", [&] { service.startDelayedCapture(5, CaptureMode::fullscreen); },
         [&] { CountdownOverlay::shared().cancel(); }},
        {"scrolling capture", [&] { scroll.beginCapture(QRectF(100, 100, 300, 200), 1); },
         [&] { scroll.cancelCapture(); }},
        {"start of a recording", [&] { service.recordRegionOrStop(); },
         [&] {
             ASSERT_TRUE(QTest::qWaitFor([&] { return overlays.isShowingOverlays(); }, 10000));
             overlays.dismissOverlays();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.begin();
        // Each case must leave the service busy, or the checks below prove nothing.
        ASSERT_TRUE(service.isCaptureInProgress());
        const qsizetype before = started();
        tryEverything();
        EXPECT_EQ(ModePickerPanel::shared().panel(), nullptr) << "the picker opened over the capture";
        EXPECT_EQ(started(), before) << "a second capture started";
        // The recording toggle must not have started a recording either.
        EXPECT_FALSE(service.isRecording());
        c.end();
        // Waits until the service is idle so the next case starts clean.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isCaptureInProgress(); }, 5000));
    }
    // Every case was ended without completing, so no file may exist.
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty()) << "nothing was saved";

    // With nothing running the commands work again.
    registrar.tap(captureKeys);
    ASSERT_TRUE(QTest::qWaitFor([] { return ModePickerPanel::shared().panel() != nullptr; }, 5000));
    // Closes the picker so it does not outlive the test.
    ModePickerPanel::shared().handleKey(9); // Escape
}

// Only a service whose registrar finds keys held elsewhere posts a notice, just once, naming every
// held key joined with "and"; for a single key, shortcutsInUseText uses the singular.
TEST_F(HotkeyServiceTest, ShortcutsHeldByAnotherProgramAreNoticedOnceAtStart)
{
    QStringList notices;
    // Replaces the presentation with only a notice hook that appends "title: body".
    const auto collect = [&notices](HotkeyService& target) {
        target.setPresentation({.showNotice = [&notices](const QString& title, const QString& body) {
            notices << title + QStringLiteral(": ") + body;
        }});
    };
    collect(service);
    FakeGlobalShortcutRegistrar held{UserDefaults::standard()};
    held.heldElsewhere << GlobalShortcut::captureMain().defaultKeys
                       << GlobalShortcut::recordRegion().defaultKeys;
    HotkeyService second{capture, overlays, scroll, files, settings, permissions, recording, held};
    collect(second);
    // 50 ms lets a notice queued at start arrive.
    QTest::qWait(50);
    const QString capture = GlobalShortcut::captureMain().defaultKeys.toString(QKeySequence::NativeText);
    const QString region = GlobalShortcut::recordRegion().defaultKeys.toString(QKeySequence::NativeText);
    // The first service's keys are free, so only the second service posts a notice.
    ASSERT_EQ(notices.size(), 1) << "only the service whose keys are held says so, once";
    EXPECT_EQ(notices.first(),
              QStringLiteral("Shortcut in use: %1 and %2 are already in use by another program, "
                             "so Quillshot can't use them. Choose other keys in Settings "
                             "\u2192 Hotkeys.")
                  .arg(capture, region));
    EXPECT_EQ(HotkeyService::shortcutsInUseText({QStringLiteral("Meta+Shift+1")}),
              QStringLiteral("Meta+Shift+1 is already in use by another program, so Quillshot can't use it. "
                             "Choose other keys in Settings \u2192 Hotkeys."));
}

} // namespace
