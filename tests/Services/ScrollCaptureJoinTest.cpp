// How a scrolling capture steps, waits for the content to settle and joins frames, played on
// synthetic pages of text-like lines that a fake wheel scrolls: every case must save exactly the
// page it scrolled through, or stop and say so, never glue frames at a guess.
#include "Models/AppSettings.h"
#include "Platform/FakeDisplayServer.h"
#include "Platform/FakeScrollInput.h"
#include "Services/CaptureService.h"
#include "Services/FileService.h"
#include "Services/ScrollCaptureService.h"
#include "Views/FileNamePromptPanel.h"
#include "support/CountedFrames.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedWarningCapture.h"
#include "support/SparseLines.h"
#include "support/TestDefaults.h"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QRandomGenerator>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>

namespace {

constexpr int kWidth = 200;
constexpr int kView = 200;
constexpr int kLine = 17;
const QRgb kPaper = qRgb(255, 255, 255);

// Draws a 3x5 figure, two pixels per dot, with its top left at (x, y).
void drawDigit(QImage& image, int x, int y, int digit)
{
    static const char* const figures[10] = {
        "111101101101111", "010110010010111", "111001111100111", "111001111001111", "101101111001001",
        "111100111001111", "111100111101111", "111001001001001", "111101111101111", "111101111001111"};
    for (int dot = 0; dot < 15; ++dot) {
        if (figures[digit][dot] == '1') {
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    image.setPixel(x + (dot % 3) * 2 + dx, y + (dot / 3) * 2 + dy, qRgb(20, 20, 20));
                }
            }
        }
    }
}

// Lines of text as a terminal shows them: the same words on every line (so rows repeat in
// shape), a four-digit number in front that tells the lines apart, paper between the lines.
// With identicalRuns, every numbered line is followed by that many lines without a number.
QImage textPage(int lines, int identicalRuns = 0)
{
    QImage page(kWidth, lines * kLine, QImage::Format_RGB32);
    page.fill(kPaper);
    QRandomGenerator words(3);
    QList<QPair<int, int>> spans;
    for (int x = 40; x < kWidth - 10;) {
        const int length = 8 + static_cast<int>(words.bounded(30));
        spans.append({x, std::min(length, kWidth - 10 - x)});
        x += length + 6;
    }
    for (int line = 0; line < lines; ++line) {
        const int top = line * kLine;
        for (const auto& [x, length] : spans) {
            for (int y = top + 4; y < top + 13; ++y) {
                for (int dx = 0; dx < length; ++dx) {
                    page.setPixel(x + dx, y, (dx % 3 == 2) ? kPaper : qRgb(40, 40, 40));
                }
            }
        }
        const bool numbered = identicalRuns == 0 || line % (identicalRuns + 1) == 0;
        if (numbered) {
            const int number = 2600 + line;
            for (int digit = 0; digit < 4; ++digit) {
                drawDigit(page, 4 + digit * 8, top + 3, (number / int(std::pow(10, 3 - digit))) % 10);
            }
        }
    }
    return page;
}

// A program's scrolled view of a page: each wheel click moves the content by a number of pixels
// (clicks posted together may move more, as with an accelerating wheel), and after each
// movement the next few grabs show the view partly repainted. A heavy page may take the wheel
// late, or go on showing the view from before a movement for a few grabs. Grabs come from worker
// threads.
class FakePage {
public:
    FakePage(QImage content, int pixelsPerClick, int view = kView)
        : m_content(std::move(content))
        , m_pixelsPerClick(pixelsPerClick)
        , m_view(view)
    {
    }

    void setHalfDrawnGrabs(int count) { m_halfDrawnGrabs = count; }
    // Steps of this many clicks or more move twice as far per click.
    void setAccelerationFrom(int clicks) { m_accelerationFrom = clicks; }
    // Clicks move the content only this long after they came.
    void setWheelLate(std::chrono::milliseconds late) { m_wheelLate = late; }
    // After each movement, this many grabs still show the view from before it.
    void setStillGrabs(int count) { m_stillGrabs = count; }

    void wheel(int clicks)
    {
        QMutexLocker lock(&m_mutex);
        if (m_wheelLate.count() > 0) {
            m_lateClicks.append({QDeadlineTimer(m_wheelLate), clicks});
            return;
        }
        takeWheel(clicks);
    }

    void scrollTo(int offset)
    {
        QMutexLocker lock(&m_mutex);
        moveTo(offset);
    }

    QImage grab()
    {
        QMutexLocker lock(&m_mutex);
        ++m_grabs;
        while (!m_lateClicks.isEmpty() && m_lateClicks.first().first.hasExpired()) {
            takeWheel(m_lateClicks.takeFirst().second);
        }
        if (m_pendingStill > 0) {
            --m_pendingStill;
            return m_content.copy(0, m_shownOffset, kWidth, m_view);
        }
        m_shownOffset = m_offset;
        QImage view = m_content.copy(0, m_offset, kWidth, m_view);
        if (m_pendingHalfDrawn > 0) {
            // Cleared, and drawn from the top down, a little further at each grab.
            const int drawn = m_view * (m_halfDrawnGrabs - m_pendingHalfDrawn + 1) / (m_halfDrawnGrabs + 1);
            --m_pendingHalfDrawn;
            for (int y = drawn; y < m_view; ++y) {
                std::fill_n(reinterpret_cast<QRgb*>(view.scanLine(y)), kWidth, kPaper);
            }
        }
        return view;
    }

    int offset()
    {
        QMutexLocker lock(&m_mutex);
        return m_offset;
    }
    int grabs()
    {
        QMutexLocker lock(&m_mutex);
        return m_grabs;
    }
    int maxOffset() const { return m_content.height() - m_view; }
    const QImage& content() const { return m_content; }

private:
    void takeWheel(int clicks)
    {
        const int factor = m_accelerationFrom > 0 && std::abs(clicks) >= m_accelerationFrom ? 2 : 1;
        moveTo(m_offset + clicks * m_pixelsPerClick * factor);
    }

    void moveTo(int offset)
    {
        const int clamped = std::clamp(offset, 0, maxOffset());
        if (clamped != m_offset) {
            m_offset = clamped;
            m_pendingHalfDrawn = m_halfDrawnGrabs;
            m_pendingStill = m_stillGrabs;
        }
    }

    QMutex m_mutex;
    QImage m_content;
    int m_pixelsPerClick;
    int m_view;
    int m_offset = 0;
    int m_halfDrawnGrabs = 0;
    int m_pendingHalfDrawn = 0;
    int m_accelerationFrom = 0;
    int m_grabs = 0;
    std::chrono::milliseconds m_wheelLate{0};
    QList<std::pair<QDeadlineTimer, int>> m_lateClicks;
    int m_stillGrabs = 0;
    int m_pendingStill = 0;
    // Where the view that grabs show was scrolled to.
    int m_shownOffset = 0;
};

struct StepCase {
    const char* label;
    int lines;
    int identicalRuns;
    int pixelsPerClick;
    int halfDrawnGrabs;
    int accelerationFrom;
    // Rows of the page the saved image must hold (all of it when 0), and whether the run must
    // stop with the notice that it found no verified overlap.
    int savedRows;
    bool stopsUnverified;
    int stillGrabs = 0;
};

// A scrolling capture of a fake page on a fake display.
class ScrollRun : public testing::Test {
protected:
    ScrollRun()
    {
        settings.setOpenEditorAfterCapture(false);
        settings.setShowPreviewThumbnail(false);
        settings.setCopyToClipboard(false);
        display.monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 800, 600), 1.0, true)};
        input->pointer = QPointF(700, 500);
        service.setStepIntervalMs(5);
        service.setAlertHandler([this](const QString& title, const QString& text) {
            alerts.append(title);
            alertTexts.append(text);
        });
    }

    void show(FakePage& page)
    {
        display.grabSource = [&page](const QRect&) { return page.grab(); };
        input->onPost = [&page](int clicks) { page.wheel(clicks); };
    }

    // Runs until the service saved (or gave up) and returns the saved image.
    QImage savedImage(QSignalSpy& saved, QSignalSpy& ended)
    {
        EXPECT_TRUE(ended.size() > 0 || ended.wait(30000));
        if (saved.isEmpty()) {
            return {};
        }
        return QImage(saved.first().first().toUrl().toLocalFile()).convertToFormat(QImage::Format_RGB32);
    }

    // An automatic run over the area from Start to its end; the saved image, null when it saved
    // nothing.
    QImage runToTheEnd()
    {
        QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
        QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
        service.beginCapture(area, 1);
        service.startRecording();
        return savedImage(saved, ended);
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    ScopedWarningCapture warnings;
    AppSettings settings;
    FakeDisplayServer display;
    CaptureService captureService{settings, display};
    FileService fileService;
    std::shared_ptr<FakeScrollInput> input = std::make_shared<FakeScrollInput>();
    ScrollCaptureService service{captureService, fileService, settings, input};
    QStringList alerts;
    QStringList alertTexts;
    const QRectF area{100, 100, kWidth, kView};
};

class ScrollCaptureJoinTest : public ScrollRun, public testing::WithParamInterface<StepCase> {};

TEST_P(ScrollCaptureJoinTest, AutomaticRunSavesExactlyThePageItScrolled)
{
    const StepCase& c = GetParam();
    FakePage page(textPage(c.lines, c.identicalRuns), c.pixelsPerClick);
    page.setHalfDrawnGrabs(c.halfDrawnGrabs);
    page.setAccelerationFrom(c.accelerationFrom);
    page.setStillGrabs(c.stillGrabs);
    show(page);
    const QImage image = runToTheEnd();
    ASSERT_FALSE(image.isNull());

    const int rows = c.savedRows > 0 ? c.savedRows : page.content().height();
    const QImage expected = page.content().copy(0, 0, kWidth, rows);
    EXPECT_EQ(image.height(), expected.height());
    EXPECT_TRUE(image == expected) << "the saved image is not the page as scrolled";
    const bool noticed = alerts.contains(QStringLiteral("Scroll Capture")) &&
                         !ScopedWarningCapture::linesStartingWith(
                              QStringLiteral("capture.scroll: stopped: no verified overlap after"))
                              .isEmpty();
    EXPECT_EQ(noticed, c.stopsUnverified) << alerts.join(QStringLiteral(", ")).toStdString();
    ASSERT_FALSE(input->postedClicks.isEmpty());
    EXPECT_EQ(input->postedClicks.first(), 1) << "the first step is one click, to learn its length";
}

INSTANTIATE_TEST_SUITE_P(Pages, ScrollCaptureJoinTest,
                         testing::Values(
                             // Text whose lines differ only in a small number: squeezed to a few columns,
                             // every line looks like the next.
                             StepCase{"SimilarLines", 60, 0, 30, 0, 0, 0, false},
                             StepCase{"ThreeLinesPerClick", 60, 0, 3 * kLine, 0, 0, 0, false},
                             // Runs of identical lines longer than the overlap: only the clicks sent tell
                             // which of the exact offsets is the true one.
                             StepCase{"RunsOfIdenticalLines", 90, 6, 2 * kLine, 0, 0, 0, false},
                             // The program is still repainting when the first grab after a step is taken.
                             StepCase{"FramesStillRepainting", 60, 0, 30, 2, 0, 0, false},
                             // Several clicks at once move twice as far: the step overshoots the overlap, the
                             // service backs up and retries smaller.
                             StepCase{"AcceleratingWheelOvershoots", 60, 0, 25, 0, 4, 0, false},
                             // The same on a page that shows each movement late: the step back shows
                             // late too, and the frame before it is no second failure.
                             StepCase{"LateViewOvershoots", 60, 0, 25, 0, 4, 0, false, 8},
                             // One click scrolls further than the area is tall: nothing can be verified; the
                             // first view is saved and the user told.
                             StepCase{"FirstClickLeavesNoOverlap", 60, 0, 260, 0, 0, kView, true}),
                         [](const auto& p) { return std::string(p.param.label); });

// A page that takes the wheel late, or shows each step only after several still frames, is
// followed at its pace: no step goes while the last one has not shown, and each movement counts
// against the clicks of its own step. The page is joined whole, in steps as long as on a page
// without the lag.
TEST_F(ScrollRun, LateViewIsJoinedWholeInStepsOfItsOwnClicks)
{
    const struct {
        const char* name;
        std::chrono::milliseconds wheelLate;
        int stillGrabs;
    } cases[] = {// More than six looks: the first step has its full time before the run gives up on the view.
                 {"the wheel takes effect half a second late", std::chrono::milliseconds(500), 0},
                 {"each movement shows after four still frames", std::chrono::milliseconds(0), 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        input->postedClicks.clear();
        FakePage page(textPage(40), 30);
        page.setWheelLate(c.wheelLate);
        page.setStillGrabs(c.stillGrabs);
        show(page);
        QList<int> advances;
        QObject context;
        QObject::connect(&service, &ScrollCaptureService::frameCountChanged, &context, [&] {
            if (!service.capturedAdvances().isEmpty() && service.capturedAdvances().last()) {
                advances.append(*service.capturedAdvances().last());
            }
        });
        const QImage image = runToTheEnd();
        EXPECT_TRUE(image == page.content()) << "the saved image is not the page as scrolled";
        EXPECT_TRUE(alerts.isEmpty()) << alertTexts.join(QStringLiteral(", ")).toStdString();
        // One click to learn that it moves 30 rows, then 0.6 of the 200-row area in four clicks,
        // and what is left of the 680-row page.
        EXPECT_EQ(advances, (QList<int>{30, 120, 120, 120, 90}));
        EXPECT_EQ(input->postedClicks.mid(0, 5), (QList<int>{1, 4, 4, 4, 4}));
        EXPECT_EQ(input->postedClicks.size(), 6) << "one step for each movement and one that found the end";
    }
}

const QString kUnverifiedNotice = QStringLiteral(
    "Quillshot stopped scrolling because the next part of the content didn't line up exactly with what "
    "was already captured. Everything up to that point was saved.");

// The user scrolls by hand (no synthetic input): frames that join are kept, and the first settled
// frame that joins nowhere (scrolled back up, or too far to overlap) ends the run with the notice,
// so no part of the page is left out unsaid. What was kept up to there is saved, in order.
TEST_F(ScrollRun, ManualFrameThatJoinsNowhereEndsTheRunWithTheNotice)
{
    const struct {
        const char* name;
        int unjoinableOffset;
    } cases[] = {{"scrolled back up", 60}, {"scrolled past the overlap", 120 + kView + 40}};
    input->trusted = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alerts.clear();
        alertTexts.clear();
        const qsizetype eventsBefore = analytics.client->events().size();
        FakePage page(textPage(60), 30);
        show(page);
        QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
        QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
        service.beginCapture(area, 1);
        service.startRecording();
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() == 1; }, 5000));
        page.scrollTo(120);
        ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() == 2; }, 5000));
        page.scrollTo(c.unjoinableOffset);
        const QImage image = savedImage(saved, ended);
        EXPECT_EQ(service.controlPanel(), nullptr) << "the run ended by itself";
        EXPECT_TRUE(image == page.content().copy(0, 0, kWidth, 120 + kView));
        EXPECT_EQ(alertTexts, QStringList{kUnverifiedNotice});
        ASSERT_EQ(analytics.client->events().size(), eventsBefore + 1);
        EXPECT_GE(analytics.client->events().last().properties.value(QStringLiteral("skipped")).toInt(), 1);
        EXPECT_TRUE(input->postedClicks.isEmpty());
    }
}

// A run that reaches the cap of kept frames ends there, saves what it has and says that the rest
// was not captured.
TEST_F(ScrollRun, RunEndedByTheFrameCapSaysTheRestWasNotCaptured)
{
    service.setSettleIntervalMs(2);
    // Far more than the cap of frames can hold.
    FakePage page(textPage(2000), 2 * kLine);
    show(page);
    QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    EXPECT_TRUE(ended.wait(120000));
    ASSERT_EQ(saved.size(), 1);
    const QImage image =
        QImage(saved.first().first().toUrl().toLocalFile()).convertToFormat(QImage::Format_RGB32);
    ASSERT_LT(image.height(), page.content().height());
    EXPECT_TRUE(image == page.content().copy(0, 0, kWidth, image.height())) << "the part saved is whole";
    EXPECT_EQ(alertTexts,
              QStringList{QStringLiteral("Stopped after 100 screens; the rest was not captured.")});
    EXPECT_EQ(ScrollCaptureService::frameCapNotice(), alertTexts.value(0));
    ASSERT_EQ(analytics.client->events().size(), 1);
    EXPECT_EQ(analytics.client->events().first().properties.value(QStringLiteral("kept_frames")).toInt(),
              ScrollCaptureService::maxFrames);
}

// Where a run that reaches the cap stops: with content left, it says the rest was not captured
// and leaves the view at the last frame kept, where the image ends; when the content ended with
// the last frame it may keep, it ends as any run does, without the notice.
TEST_F(ScrollRun, FrameCapNoticeOnlyWhenContentRemains)
{
    service.setSettleIntervalMs(2);
    FakePage page(textPage(60), 30);
    show(page);
    // How many frames the whole page takes.
    int pageFrames = 0;
    {
        QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
        service.beginCapture(area, 1);
        service.startRecording();
        ASSERT_TRUE(ended.wait(30000));
        pageFrames = service.frameCount();
        ASSERT_TRUE(alertTexts.isEmpty()) << alertTexts.join(QStringLiteral(", ")).toStdString();
        ASSERT_GT(pageFrames, 3);
    }
    const struct {
        const char* name;
        int cap;
        bool noticed;
    } cases[] = {{"the page ends at the cap", pageFrames, false}, {"content left", pageFrames - 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page.scrollTo(0);
        alertTexts.clear();
        service.setMaxFrames(c.cap);
        const QImage image = runToTheEnd();
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(service.frameCount(), c.cap);
        EXPECT_TRUE(image == page.content().copy(0, 0, kWidth, image.height())) << "the part saved is whole";
        if (c.noticed) {
            EXPECT_EQ(alertTexts, QStringList{ScrollCaptureService::frameCapNotice(c.cap)});
            EXPECT_LT(image.height(), page.content().height());
            EXPECT_EQ(page.offset(), image.height() - kView) << "the view is back at the last frame kept";
        } else {
            EXPECT_TRUE(alertTexts.isEmpty()) << alertTexts.join(QStringLiteral(", ")).toStdString();
            EXPECT_EQ(image.height(), page.content().height());
        }
    }
}

// Content that repeats (the same line over and over, a gradient that starts again every 40 rows)
// fits the next frame at several places: the run stops at the first view and says the content
// repeats, and the page is scrolled back by every click the run sent, to where it began.
TEST_F(ScrollRun, RepeatingContentStopsWithItsNoticeAndScrollsThePageBack)
{
    const auto sameLine = [] {
        QImage page(kWidth, 120 * kLine, QImage::Format_RGB32);
        page.fill(kPaper);
        for (int top = 0; top < page.height(); top += kLine) {
            for (int y = top + 4; y < top + 13; ++y) {
                std::fill_n(reinterpret_cast<QRgb*>(page.scanLine(y)) + 10, 150, qRgb(40, 40, 40));
            }
        }
        return page;
    };
    const auto gradient = [] {
        QImage page(kWidth, 2000, QImage::Format_RGB32);
        for (int y = 0; y < page.height(); ++y) {
            const int level = (y % 40) * 6;
            std::fill_n(reinterpret_cast<QRgb*>(page.scanLine(y)), kWidth, qRgb(level, 255 - level, 128));
        }
        return page;
    };
    const struct {
        const char* name;
        QImage content;
        int pixelsPerClick;
    } cases[] = {{"the same line", sameLine(), 30}, {"a repeating gradient", gradient(), 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        alertTexts.clear();
        input->postedClicks.clear();
        FakePage page(c.content, c.pixelsPerClick);
        show(page);
        QList<QPointF> postedAt;
        input->onPost = [&](int clicks) {
            postedAt.append(input->pointer.value_or(QPointF()));
            page.wheel(clicks);
        };
        const QImage image = runToTheEnd();
        ASSERT_FALSE(image.isNull()) << "the first view is saved";
        EXPECT_TRUE(image == page.content().copy(0, 0, kWidth, kView));
        EXPECT_EQ(alertTexts, QStringList{ScrollCaptureService::repeatingContentNotice()});
        ASSERT_GE(input->postedClicks.size(), 2);
        const int forward = std::accumulate(input->postedClicks.cbegin(), input->postedClicks.cend() - 1, 0);
        EXPECT_GT(forward, 0);
        EXPECT_EQ(input->postedClicks.last(), -forward) << "scrolled back by as many clicks as were sent";
        EXPECT_EQ(page.offset(), 0) << "the page is where the capture began";
        EXPECT_EQ(postedAt.last(), area.center()) << "the clicks back reach the page under the area";
        EXPECT_EQ(input->pointer, QPointF(700, 500)) << "then the pointer goes back";
    }
}

// A run whose image can't grow for the next frame ends there as at the cap: the image joined so
// far is saved whole, the view goes back to the last frame joined, and the notice says why the
// rest is missing.
TEST_F(ScrollRun, ImageThatCannotGrowEndsTheRunAndSavesWhatWasJoined)
{
    service.setSettleIntervalMs(2);
    std::atomic<int> refused = 0;
    service.setStitchGrow([&refused](void* block, std::size_t bytes) -> void* {
        if (bytes > std::size_t(1500) * kWidth * 4) {
            ++refused;
            return nullptr;
        }
        return std::realloc(block, bytes);
    });
    FakePage page(textPage(400), 2 * kLine);
    show(page);
    const QImage image = runToTheEnd();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(refused.load(), 1);
    ASSERT_LT(image.height(), page.content().height());
    EXPECT_GT(image.height(), kView);
    EXPECT_TRUE(image == page.content().copy(0, 0, kWidth, image.height())) << "the part saved is whole";
    EXPECT_EQ(alertTexts, QStringList{ScrollCaptureService::outOfRoomNotice(service.frameCount())});
    EXPECT_EQ(page.offset(), image.height() - kView) << "the view is back at the last frame joined";
    EXPECT_EQ(
        ScopedWarningCapture::linesStartingWith(QStringLiteral("capture.scroll: stopped: no memory")).size(),
        1);
}

// JPEG holds at most 65,500 pixels a side: a longer capture with JPEG chosen, in the settings or in
// the name prompt, is saved whole as PNG under the name it would have had, and the notice says so.
TEST_F(ScrollRun, CaptureTooTallForJpegIsSavedWholeAsPng)
{
    service.setSettleIntervalMs(2);
    constexpr int view = 2000;
    display.monitorList = {
        FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 800, view + 200), 1.0, true)};
    FakePage page(textPage(4000), 3 * kLine, view);
    ASSERT_GT(page.content().height(), maximumSide(ImageFormat::jpeg));
    show(page);
    const struct {
        const char* label;
        ImageFormat setting;
        // Typed into the name prompt with JPEG chosen there; no prompt when null.
        const char* typed;
        const char* savedName;
    } cases[] = {{"JPEG in the settings", ImageFormat::jpeg, nullptr, nullptr},
                 {"JPEG in the name prompt", ImageFormat::png, "Long page.jpeg", "Long page.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        page.scrollTo(0);
        alertTexts.clear();
        settings.setImageFormat(c.setting);
        settings.setPromptForFileName(c.typed != nullptr);
        QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
        QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
        service.beginCapture(QRectF(100, 100, kWidth, view), 1);
        service.startRecording();
        ASSERT_TRUE(ended.wait(240000));
        if (c.typed) {
            FileNamePromptPanel& prompt = FileNamePromptPanel::shared();
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return prompt.panel() && prompt.panel()->isVisible(); }, 10000));
            prompt.formatPopup()->setCurrentIndex(
                prompt.formatPopup()->findText(displayName(ImageFormat::jpeg)));
            prompt.textField()->setText(QString::fromUtf8(c.typed));
            QTest::keyClick(prompt.textField(), Qt::Key_Return);
            ASSERT_TRUE(saved.size() > 0 || saved.wait(30000));
        }
        ASSERT_EQ(saved.size(), 1);
        const QString path = saved.first().first().toUrl().toLocalFile();
        EXPECT_EQ(QFileInfo(path).suffix(), QStringLiteral("png"));
        if (c.savedName) {
            EXPECT_EQ(QFileInfo(path).fileName(), QString::fromUtf8(c.savedName));
        }
        const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(image.height(), page.content().height());
        EXPECT_TRUE(image == page.content()) << "the saved image is not the page as scrolled";
        EXPECT_EQ(alertTexts, QStringList{*formatSubstitutionNote(ImageFormat::jpeg, image.size())});
    }
}

// Short numbered lines on plain paper, as `seq` prints them, average to almost nothing on the
// grey rows: they are still content, and every step is as long as the area allows.
TEST_F(ScrollRun, SparseTextScrollsInFullSteps)
{
    static_assert(SparseLines::pitch == kLine);
    FakePage page(SparseLines::page(kWidth, 80), kLine);
    show(page);
    const QImage image = runToTheEnd();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image == page.content()) << "the saved image is not the page as scrolled";
    // One click to learn its length, then 0.6 of the 200-row area: seven lines of 17 rows.
    ASSERT_GE(input->postedClicks.size(), 2);
    EXPECT_EQ(input->postedClicks.at(1), 7);
    ASSERT_TRUE(service.bands());
    EXPECT_LT(service.bands()->first, kLine);
    EXPECT_LT(service.bands()->second, kLine);
}

// A run keeps the last frame it joined and nothing before it; by the time an alert waits for the
// user, it keeps no frame at all.
TEST_F(ScrollRun, NoFramesAreHeldWhileTheAlertWaits)
{
    service.setSettleIntervalMs(2);
    service.setMaxFrames(12);
    FakePage page(textPage(400), 2 * kLine);
    int mostLive = 0;
    display.grabSource = [&](const QRect&) { return CountedFrames::counted(page.grab()); };
    input->onPost = [&page](int clicks) { page.wheel(clicks); };
    QObject::connect(&service, &ScrollCaptureService::frameCountChanged,
                     [&] { mostLive = std::max(mostLive, CountedFrames::live().load()); });
    int liveAtAlert = -1;
    service.setAlertHandler([&](const QString&, const QString& text) {
        alertTexts.append(text);
        liveAtAlert = CountedFrames::live().load();
    });
    ASSERT_FALSE(runToTheEnd().isNull());
    EXPECT_EQ(alertTexts, QStringList{ScrollCaptureService::frameCapNotice(12)});
    EXPECT_EQ(liveAtAlert, 0);
    // The last frame joined, the one being judged and the grab before it.
    EXPECT_LE(mostLive, 3);
}

// A second scrolling capture begun while a run goes on takes over: the old run ends as cancelled,
// saves nothing and leaves the new capture its control bar.
TEST_F(ScrollRun, NewCaptureDuringARunKeepsItsControlBar)
{
    input->trusted = false;
    FakePage page(textPage(60), 30);
    show(page);
    QSignalSpy saved(&service, &ScrollCaptureService::captureSaved);
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(area, 1);
    service.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() == 1; }, 5000));
    service.beginCapture(area.translated(10, 0), 1);
    const QPointer<QWidget> bar = service.controlPanel();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(ended.wait(10000)) << "the old run ends";
    QCoreApplication::processEvents();
    EXPECT_EQ(service.controlPanel(), bar.data());
    EXPECT_TRUE(bar && bar->isVisible());
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(service.isCapturing());
    service.cancelCapture();
}

// Hides and shows of a window, as seen from the grabbing thread.
class VisibilityWatch : public QObject {
public:
    std::atomic<bool> visible{true};
    std::atomic<int> hides{0};

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            visible = true;
        } else if (event->type() == QEvent::Hide) {
            visible = false;
            ++hides;
        }
        return false;
    }
};

// With no room beside the area (a selection of the whole screen) the bar sits inside it: it is
// hidden for every grab, so it is never part of the image, and back in between for Done.
TEST_F(ScrollRun, BarInsideTheAreaIsHiddenForEveryGrab)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    FakePage page(textPage(60), 30);
    std::atomic<int> grabsWithBar{0};
    VisibilityWatch watch;
    display.grabSource = [&](const QRect&) {
        if (watch.visible) {
            ++grabsWithBar;
        }
        return page.grab();
    };
    input->onPost = [&page](int clicks) { page.wheel(clicks); };
    QSignalSpy ended(&service, &ScrollCaptureService::runEnded);
    service.beginCapture(QRectF(screen), 1);
    QWidget* bar = service.controlPanel();
    ASSERT_TRUE(bar);
    ASSERT_TRUE(bar->geometry().intersects(screen)) << "the bar has no room outside the area";
    bar->installEventFilter(&watch);
    watch.visible = bar->isVisible();
    service.startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.frameCount() >= 3; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.visible.load(); }, 5000)) << "the bar comes back";
    service.stopRecording();
    ASSERT_TRUE(ended.size() > 0 || ended.wait(30000));
    EXPECT_GE(watch.hides.load(), 3);
    EXPECT_EQ(grabsWithBar.load(), 0);
}

TEST(ScrollCaptureStepTest, StepsLeaveAQuarterAndThreeLinesInView)
{
    struct Case {
        int step, body, pitch, expected;
    };
    for (const Case& c : {Case{300, 500, 17, 300}, Case{300, 400, 17, 300}, Case{300, 360, 0, 270},
                          Case{60, 100, 20, 40}, Case{60, 40, 20, 0}}) {
        EXPECT_EQ(ScrollCaptureService::safeStepPixels(c.step, c.body, c.pitch), c.expected)
            << c.step << " " << c.body << " " << c.pitch;
    }
    EXPECT_EQ(ScrollCaptureService::minimumOverlapRows(400, 17), 50);
    EXPECT_EQ(ScrollCaptureService::minimumOverlapRows(100, 30), 30);
    EXPECT_EQ(ScrollCaptureService::minimumOverlapRows(10, 0), 5);
}

} // namespace
