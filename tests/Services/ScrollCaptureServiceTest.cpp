// The capture loop against a fake desktop showing a page that the fake input scrolls.
#include "Services/ScrollCaptureService.h"
#include "Models/AppSettings.h"
#include "Platform/FakeDisplayServer.h"
#include "Platform/FakeScrollInput.h"
#include "Services/CaptureService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/PendingSaves.h"
#include "Utilities/QuitPhase.h"
#include "Views/FileNamePromptPanel.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedQuit.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// The fake page shows through a 200 × 200 window drawn at (100, 100) on an 800 × 600 desktop.
constexpr int kWidth = 200;
constexpr int kHeight = 200;

// The page is filled with grey 8 × 12 blocks from the fixed seed 5, so every run draws the same
// page and saved files can be compared with it exactly.
QImage page(int height)
{
    QImage image(kWidth, height, QImage::Format_RGB32);
    QRandomGenerator random(5);
    for (int top = 0; top < height; top += 12) {
        for (int x = 0; x < kWidth; x += 8) {
            const int grey = static_cast<int>(random.bounded(256));
            for (int y = top; y < std::min(height, top + 12); ++y) {
                std::fill_n(reinterpret_cast<QRgb*>(image.scanLine(y)) + x, 8, qRgb(grey, grey, grey));
            }
        }
    }
    return image;
}

class ScrollCaptureServiceTest : public testing::Test {
protected:
    ScrollCaptureServiceTest()
    {
        // These settings are turned off so that a finished run only saves its file.
        settings.setOpenEditorAfterCapture(false);
        settings.setShowPreviewThumbnail(false);
        settings.setCopyToClipboard(false);
        // There is one monitor, id 1, 800 × 600 at scale 1. Tests pass this id to beginCapture and
        // make it fail through failingMonitors.
        display.monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 800, 600), 1.0, true)};
        scrollTo(0);
        // The pointer starts well outside the area, so tests can check that the service puts it
        // back here after moving it to the area's centre.
        input->pointer = QPointF(700, 500);
        // 30 pixels per click, up to the end of the page.
        input->onPost = [this](int clicks) {
            // The offset is clamped to content.height() - kHeight, the last offset whose 200 rows
            // still lie inside the page. For the 800-row page that offset is 600, where further
            // clicks move nothing.
            scrollTo(std::min(offset + 30 * clicks, content.height() - kHeight));
        };
        // A 5 ms interval between steps keeps each run short.
        service.setStepIntervalMs(5);
        service.setAlertHandler([this](const QString& title, const QString& text) {
            alerts.append(title);
            alertTexts.append(text);
        });
    }

    // The fake desktop is redrawn in black, with rows offset to offset + 199 of the content copied
    // to (100, 100), exactly under area. The offset must leave kHeight rows below it, or
    // constScanLine reads past the page.
    void scrollTo(int newOffset)
    {
        offset = newOffset;
        QImage desktop(800, 600, QImage::Format_RGB32);
        desktop.fill(Qt::black);
        for (int y = 0; y < kHeight; ++y) {
            std::copy_n(reinterpret_cast<const QRgb*>(content.constScanLine(offset + y)), kWidth,
                        reinterpret_cast<QRgb*>(desktop.scanLine(100 + y)) + 100);
        }
        // Each scroll replaces the whole desktop image, which is what the fake display hands out
        // on the next grab.
        display.desktop = desktop;
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    AppSettings settings;
    FakeDisplayServer display;
    // The capture service is declared after settings and display, and the scroll service after the
    // input, so each member it uses is already built.
    CaptureService captureService{settings, display};
    FileService fileService;
    std::shared_ptr<FakeScrollInput> input = std::make_shared<FakeScrollInput>();
    ScrollCaptureService service{captureService, fileService, settings, input};
    QImage content = page(800);
    int offset = 0;
    QStringList alerts;
    QStringList alertTexts;
    // The area matches the place where scrollTo draws the page.
    const QRectF area{100, 100, kWidth, kHeight};
};

TEST_F(ScrollCaptureServiceTest, AutomaticRunLearnsTheClickAndStopsAtTheEnd)
{
    QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    // The second call must not start a second run: exactly one save and one end are expected.
    service.startRecording();
    // The wait is skipped when the run already ended while startRecording was still on the stack.
    ASSERT_TRUE(ended.size() > 0 || ended.wait(20000));
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(ended.size(), 1);

    // One click to learn 30 px per click, then 0.6 × 200 = 120 px steps of four clicks.
    ASSERT_GE(input->postedClicks.size(), 2);
    // The first post is a single click; its measured 30 px then sets the click count for later
    // steps.
    EXPECT_EQ(input->postedClicks.first(), 1);
    EXPECT_EQ(input->postedClicks.at(1), 4);
    // The pointer is first moved to the area's centre, and the last move returns it to the parking
    // point.
    EXPECT_EQ(input->warps.first(), area.center());
    EXPECT_EQ(input->warps.last(), QPointF(700, 500));
    EXPECT_FALSE(input->isMonitoring());

    const QImage file(saved.first().first().toUrl().toLocalFile());
    // The saved file must be the whole 800-row page, each row once.
    EXPECT_EQ(file.convertToFormat(QImage::Format_RGB32), content);
    const auto events = analytics.client->events();
    // A finished run reports exactly one analytics event, marked as an automatic run that stopped
    // by itself at 800 px.
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().name, QStringLiteral("quillshot_scroll_capture_completed"));
    EXPECT_EQ(events.first().properties.value(QStringLiteral("auto_stopped")), QVariant(true));
    EXPECT_EQ(events.first().properties.value(QStringLiteral("mode")), QVariant(QStringLiteral("auto")));
    EXPECT_EQ(events.first().properties.value(QStringLiteral("px_height")), QVariant(800));
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ScrollCaptureServiceTest, UserWheelDisablesTheStopAndPointerTakeOverStopsScrolling)
{
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    // A wheel turn by the user must switch off the stop at the end of the page.
    input->userScrolls();
    EXPECT_TRUE(service.userScrolledDuringRun());
    // The page ends; without the stop the run keeps going until the pointer leaves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return offset == content.height() - kHeight; }, 10000));
    // The run must still be capturing after the page has stopped moving for 200 ms.
    QTest::qWait(200);
    EXPECT_TRUE(service.isCapturing());
    // Moving the pointer 41 px from the centre counts as a take-over.
    input->pointer = area.center() + QPointF(41, 0);
    const int posted = static_cast<int>(input->postedClicks.size());
    QTest::qWait(200);
    // After the take-over, at most one more post is allowed, to cover one already under way.
    EXPECT_LE(input->postedClicks.size(), posted + 1);
    const auto warps = input->warps.size();
    service.stopRecording();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(10000));
    // After a take-over the pointer stays where the user left it, so no warp is added when the run
    // stops.
    EXPECT_EQ(input->warps.size(), warps) << "the pointer is not moved back after a take-over";
}

TEST_F(ScrollCaptureServiceTest, StepLengths)
{
    // For a 500 px area the step is 0.6 × 500 = 300. For 50 px it is 40, which is more than 0.6 ×
    // 50 = 30.
    EXPECT_EQ(ScrollCaptureService::scrollStepPoints(500), 300);
    EXPECT_EQ(ScrollCaptureService::scrollStepPoints(50), 40);
    // With no measured distance per click, one click is posted. With 60 px it is 300 / 60 = 5
    // clicks, with 70 px 300 / 70 ≈ 4.3 gives 4, and a 40 px step at 60 px still gets one click.
    EXPECT_EQ(ScrollCaptureService::clicksForStep(300, std::nullopt), 1);
    EXPECT_EQ(ScrollCaptureService::clicksForStep(300, 60.0), 5);
    EXPECT_EQ(ScrollCaptureService::clicksForStep(300, 70.0), 4);
    EXPECT_EQ(ScrollCaptureService::clicksForStep(40, 60.0), 1);
}

// A quit while the finished run waits on the name prompt: the prompt takes the name it proposed
// and the quit's wait sees the stitched page written before it lets the process end.
TEST_F(ScrollCaptureServiceTest, AQuitWithTheNamePromptOpenStillWritesThePage)
{
    // With names asked for, the finished run waits on the prompt. One save is pending and nothing
    // is reported saved until a name is given.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    settings.setSavePath(folder.path());
    settings.setPromptForFileName(true);
    QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(20000));
    ASSERT_TRUE(FileNamePromptPanel::shared().panel()) << "no name prompt";
    const QString proposed = FileNamePromptPanel::shared().textField()->text();
    EXPECT_EQ(PendingSaves::count(), 1);
    EXPECT_TRUE(saved.isEmpty());

    EXPECT_TRUE(FileNamePromptPanel::shared().acceptProposedName());
    // finishAtQuit must see the pending save written within 10 s, leaving none pending.
    EXPECT_TRUE(PendingSaves::finishAtQuit(std::chrono::seconds(10)));
    EXPECT_EQ(PendingSaves::count(), 0);
    ASSERT_EQ(saved.size(), 1);
    const QString path = saved.first().first().toUrl().toLocalFile();
    // The file takes the name the prompt proposed, with .png added, in the chosen folder.
    EXPECT_EQ(path, QDir(folder.path()).filePath(proposed + QStringLiteral(".png")));
    EXPECT_EQ(QImage(path).convertToFormat(QImage::Format_RGB32), content);
}

// The wheel reaches nothing that scrolls (another window in front of the page, say): the run ends
// by itself within a few steps, keeps the view it has and says why, and shortcuts work again.
TEST_F(ScrollCaptureServiceTest, AnAutomaticRunWhoseStepsMoveNothingEndsByItselfWithTheFrameItHas)
{
    // Without onPost, posted clicks never change the desktop, so no step ever shows movement.
    input->onPost = nullptr;
    service.setStepIntervalMs(20);
    QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(20000)) << "the run never ended";
    EXPECT_FALSE(service.isActive());
    // Only the first click is posted, because the service does not send another step while the
    // last one has not shown.
    EXPECT_EQ(input->postedClicks, QList<int>{1}) << "no further step while the first has not shown";
    ASSERT_EQ(saved.size(), 1);
    // The saved image is the single first frame, the top 200 rows of the page.
    EXPECT_EQ(QImage(saved.first().first().toUrl().toLocalFile()).convertToFormat(QImage::Format_RGB32),
              content.copy(0, 0, kWidth, kHeight));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Scroll Capture")});
    // The alert text must be the service's own no-movement notice.
    EXPECT_EQ(alertTexts, QStringList{ScrollCaptureService::noMovementNotice()});
    EXPECT_EQ(input->warps.last(), QPointF(700, 500)) << "the pointer goes back";
}

// A quit during a run ends it as Done would: what was joined so far is saved (under the proposed
// name, when names are asked for) and logged, and the quit's wait sees the file written.
TEST_F(ScrollCaptureServiceTest, AQuitDuringARunSavesWhatWasJoinedSoFar)
{
    // A 4000-row page keeps the run scrolling long after the three frames the test waits for.
    content = page(4000);
    scrollTo(0);
    // The same quit is tried without and with the name prompt. Each pass gets a fresh folder, a
    // page scrolled back to the top and an emptied list of warps.
    for (const bool prompted : {false, true}) {
        SCOPED_TRACE(prompted ? "with the name prompt" : "without the name prompt");
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        settings.setSavePath(folder.path());
        settings.setPromptForFileName(prompted);
        scrollTo(0);
        input->warps.clear();
        QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
        service.beginCapture(area, 1);
        service.startRecording();
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() >= 3; }, 10000));

        ScopedQuit quit(true);
        // endAtQuit must end the run as Done would, saving without opening the name prompt.
        service.endAtQuit();
        EXPECT_TRUE(PendingSaves::finishAtQuit(std::chrono::seconds(10)));
        ASSERT_EQ(saved.size(), 1);
        EXPECT_FALSE(FileNamePromptPanel::shared().panel()) << "no window opens at a quit";
        const QString path = saved.first().first().toUrl().toLocalFile();
        EXPECT_EQ(QFileInfo(path).path(), folder.path());
        const QImage file = QImage(path).convertToFormat(QImage::Format_RGB32);
        // The file must hold more than one view but less than the page, since the run was cut off
        // partway.
        EXPECT_GT(file.height(), kHeight);
        EXPECT_LT(file.height(), content.height());
        // The saved rows must be the page's first rows in order: no gap and no repeat.
        EXPECT_EQ(file, content.copy(0, 0, kWidth, file.height())) << "the page from its top, in order";
        EXPECT_EQ(input->warps.last(), QPointF(700, 500)) << "the pointer goes back";
        // The log must hold a line saying the quit came during a scrolling capture.
        const QList<DiagnosticLog::Entry> log = DiagnosticLog::shared().snapshot();
        const bool logged = std::any_of(log.begin(), log.end(), [](const DiagnosticLog::Entry& entry) {
            return entry.msg.contains(QStringLiteral("quitting during a scrolling capture"));
        });
        EXPECT_TRUE(logged);
    }
}

// The display goes away during a run, alone or a moment after a logout's signal: no event runs
// again, and what was captured so far, wherever the run was (taking a frame, joining one, stitching
// the finished page, saving it), is saved at once as Done would save it, once, under the name the
// prompt would propose when names are asked for, and logged.
TEST_F(ScrollCaptureServiceTest, WhenTheDisplayGoesTheScreensCapturedSoFarAreSaved)
{
    // The page is long enough that the run is still going when the display goes.
    content = page(4000);
    // Joins that take a moment, so that the display goes while one is under way now and then.
    service.setStitchGrow([](void* block, std::size_t bytes) {
        // Each growth of the stitch buffer waits 3 ms before reallocating, so a join is sometimes
        // under way when the display goes.
        QThread::msleep(3);
        return std::realloc(block, bytes);
    });
    // There are 2 × 2 × 5 = 20 cases: with or without the logout signal first, with or without the
    // prompt, and five gaps between the signal and the loss.
    for (const bool signalFirst : {false, true}) {
        for (const bool prompted : {false, true}) {
            for (const int gapMs : {0, 1, 3, 8, 20}) {
                SCOPED_TRACE(testing::Message() << (signalFirst ? "signal, then " : "") << "display gone "
                                                << gapMs << " ms later" << (prompted ? ", prompted" : ""));
                QTemporaryDir folder;
                ASSERT_TRUE(folder.isValid());
                settings.setSavePath(folder.path());
                settings.setPromptForFileName(prompted);
                scrollTo(0);
                service.beginCapture(area, 1);
                service.startRecording();
                // At least three frames are needed before the loss, so the file can be checked to
                // be taller than one view.
                ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() >= 3; }, 10000));
                // The guard puts QuitPhase back to running even when an ASSERT below leaves the
                // case early.
                const auto backToRunning = qScopeGuard([] { QuitPhase::resetForTests(); });
                // The log keeps only its last lines: what this row said follows its mark.
                const QString mark =
                    QStringLiteral("test: row %1 %2 %3").arg(signalFirst).arg(prompted).arg(gapMs);
                // The mark lets the checks below read only the log lines written after it for this
                // case.
                DiagnosticLog::shared().log(DiagnosticLog::Level::info, mark);
                if (signalFirst) {
                    // This path imitates a logout: the unattended phase and endAtQuit come first,
                    // then the display goes gapMs later.
                    QuitPhase::beginUnattended();
                    service.endAtQuit();
                }
                QTest::qWait(gapMs);
                const auto eventRan = std::make_shared<bool>(false);
                // The timer is queued before the loss; if it fires during rescueAll or settleAll,
                // some event ran after the display had gone.
                QTimer::singleShot(0, [eventRan] { *eventRan = true; });
                QuitPhase::loseDisplay();
                PendingSaves::rescueAll();
                // settleAll gives the rescued saves up to 10 s to finish writing.
                PendingSaves::settleAll(QDeadlineTimer(10000));
                EXPECT_FALSE(*eventRan) << "an event ran after the display was gone";

                const QStringList files =
                    QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files);
                // Exactly one file must be written, whatever stage the run had reached.
                ASSERT_EQ(files.size(), 1) << files.join(QStringLiteral(", ")).toStdString();
                // With or without the prompt, the file takes the proposed default name, which
                // begins "Screenshot ".
                EXPECT_TRUE(files.first().startsWith(QStringLiteral("Screenshot ")))
                    << files.first().toStdString();
                const QImage file =
                    QImage(QDir(folder.path()).filePath(files.first())).convertToFormat(QImage::Format_RGB32);
                EXPECT_GT(file.height(), kHeight + 100) << "three screens or more";
                EXPECT_EQ(file, content.copy(0, 0, kWidth, file.height()))
                    << "the page from its top, in order";
                QStringList log;
                for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
                    log.append(entry.msg);
                }
                // Only the log lines from the last mark onward are checked, so lines from earlier
                // cases cannot satisfy the test.
                const QString said = log.mid(log.lastIndexOf(mark)).join(QLatin1Char('\n'));
                EXPECT_TRUE(said.contains(QStringLiteral("screen(s) captured so far, as Done would")))
                    << said.toStdString();
                EXPECT_TRUE(said.contains(
                    QStringLiteral("[FileService] quitting: saved \u201c%1\u201d").arg(files.first())))
                    << said.toStdString();

                // The road the run was on resumes only here, in a test: it ends without a second file.
                QuitPhase::resetForTests();
                // After the reset, the cancelled run must finish its pending saves without writing
                // a second file. The 20 ms wait gives a late write time to appear before the
                // count.
                service.cancelCapture();
                ASSERT_TRUE(QTest::qWaitFor([] { return PendingSaves::count() == 0; }, 10000));
                QTest::qWait(20);
                EXPECT_EQ(QDir(folder.path()).entryList({QStringLiteral("*.png")}, QDir::Files).size(), 1);
            }
        }
    }
}

TEST_F(ScrollCaptureServiceTest, CancelSavesNothingAndResets)
{
    QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() >= 2; }, 10000));
    // The cancel takes effect at once: the frame count is back to 0 and the panel is gone before
    // runEnded is awaited.
    service.cancelCapture();
    EXPECT_EQ(service.frameCount(), 0);
    EXPECT_FALSE(service.isCapturing());
    EXPECT_EQ(service.controlPanel(), nullptr);
    ASSERT_TRUE(ended.size() > 0 || ended.wait(10000));
    EXPECT_TRUE(saved.isEmpty());
    // A cancelled run sends no analytics event and saves no file.
    EXPECT_TRUE(analytics.client->events().isEmpty());
}

TEST_F(ScrollCaptureServiceTest, DoneBeforeTheFirstFrameSavesNothing)
{
    QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    // Done before any frame was taken ends the run with no file and no alert.
    service.stopRecording();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(10000));
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(ScrollCaptureServiceTest, FirstFrameFailureShowsTheAlert)
{
    // Grabs of monitor 1 now fail, so the first frame fails and the run ends with the failure
    // alert.
    display.failingMonitors = {1};
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(10000));
    EXPECT_EQ(alerts, QStringList{QStringLiteral("Scroll Capture Failed")});
    EXPECT_FALSE(service.isCapturing());
    EXPECT_EQ(service.controlPanel(), nullptr);
}

TEST_F(ScrollCaptureServiceTest, ManualBarShowsHintAndCounts)
{
    // Untrusted input makes Start begin a manual run: Done only becomes enabled after Start.
    input->trusted = false;
    service.beginCapture(area, 1);
    auto* view = service.controlView();
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->doneButton()->isEnabled());
    view->startButton()->click();
    EXPECT_EQ(view->startButton()->text(), QStringLiteral("Capturing…"));
    EXPECT_EQ(view->hintLabel()->text(), QStringLiteral("Scroll the page, then click Done"));
    EXPECT_FALSE(view->startButton()->isEnabled());
    EXPECT_TRUE(view->doneButton()->isEnabled());
    // The view polls the service, so the frame-count label changes only at a later poll, hence the
    // waits below.
    EXPECT_TRUE(view->isPolling());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->frameCountLabel()->text() == QStringLiteral("1 frame"); }, 5000));
    // A 60-row scroll is within the 200-row view, so it overlaps the last frame and adds one.
    scrollTo(60);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return view->frameCountLabel()->text() == QStringLiteral("2 frames"); }, 5000));
    // A manual run never posts clicks.
    EXPECT_TRUE(input->postedClicks.isEmpty());
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    view->doneButton()->click();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(10000));
}

// Taking the pointer over ends the synthetic scrolling: the run goes on by hand, and the bar
// says so as it does for a manual run.
TEST_F(ScrollCaptureServiceTest, BarTurnsToManualWhenThePointerIsTakenOver)
{
    // A page long enough that the run is still scrolling when the pointer moves away.
    content = page(6000);
    // The page is redrawn from the top after content was replaced, since the desktop still shows
    // the old page.
    scrollTo(0);
    service.beginCapture(area, 1);
    auto* view = service.controlView();
    ASSERT_NE(view, nullptr);
    view->startButton()->click();
    EXPECT_EQ(view->startButton()->text(), QStringLiteral("Auto-scrolling…"));
    EXPECT_TRUE(view->hintLabel()->isHidden());
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() >= 2; }, 5000));

    // Moving the pointer 60 px below the centre is a take-over: automatic scrolling stops, but
    // capturing goes on.
    input->pointer = area.center() + QPointF(0, 60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.isAutoScrolling(); }, 5000));
    EXPECT_TRUE(service.isCapturing());
    // The button text changes at a poll, so the wait allows two poll intervals plus 2 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->startButton()->text() == QStringLiteral("Capturing…"); },
                                2 * ScrollCaptureControlView::pollIntervalMs + 2000));
    EXPECT_EQ(view->hintLabel()->text(), QStringLiteral("Scroll the page, then click Done"));
    EXPECT_FALSE(view->hintLabel()->isHidden());
    // The panel must be widened to fit the manual hint, which is longer than the automatic bar's
    // text.
    EXPECT_GE(service.controlPanel()->width(), view->sizeHint().width()) << "the panel fits the longer text";

    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    view->doneButton()->click();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(10000));
}

TEST(ScrollCaptureControlViewTest, FrameCountTexts)
{
    // Only a count of exactly 1 takes the singular; 0 reads "0 frames".
    EXPECT_EQ(ScrollCaptureControlView::frameCountText(0), QStringLiteral("0 frames"));
    EXPECT_EQ(ScrollCaptureControlView::frameCountText(1), QStringLiteral("1 frame"));
    EXPECT_EQ(ScrollCaptureControlView::frameCountText(2), QStringLiteral("2 frames"));
}

} // namespace
