// Capture operations against a fake desktop of two monitors; the second one at scale 2.
#include "Services/CaptureService.h"
#include "Models/AppSettings.h"
#include "Platform/FakeDisplayServer.h"
#include "support/CaptureAwait.h"
#include "support/PatternWindow.h"
#include "support/TestDefaults.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <memory>

namespace {

using Window = DisplayServer::Window;

// Monitor B is given in pixels, 2560x1600 at scale 2, so it is 1280x800 points; A is 1440 pixels
// wide, so the 4000x1600 desktop image holds A's and B's pixels side by side, and every grab is
// compared against a copy of it.
class CaptureServiceTest : public testing::Test {
protected:
    CaptureServiceTest() {
        fake.monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 1440, 900), 1.0, true),
            // Frame (1440, 0, 1280, 800) in points.
            FakeDisplayServer::monitor(2, QStringLiteral("B"), QRect(1440, 0, 2560, 1600), 2.0),
        };
        fake.desktop = patternImage(QSize(4000, 1600), 5);
    }

    ScopedMemoryDefaults defaults;
    AppSettings settings;
    FakeDisplayServer fake;
    // The service is built on the fake, so grabs, monitor lists and window lists all come from the
    // fixture's fields.
    CaptureService service{settings, fake};
};

std::string errorText(const std::variant<CaptureResult, CaptureError>& outcome) {
    const auto* error = std::get_if<CaptureError>(&outcome);
    return error ? error->description().toStdString() : std::string("no error");
}

// rect is the requested region in points on the global desktop; pixels is the rectangle the fake
// must have been asked to grab from its desktop image.
struct RegionCase {
    const char* name;
    QRectF rect;
    quint32 displayID;
    QRect pixels;
};

// First case traced: on B, x 1450 is 10 points into the display, 20 pixels, plus B's pixel origin
// 1440 gives 1460; y 10 gives 20; 100.25 * 2 = 200.5 rounds to 201 and 50.5 * 2 = 101. Last case:
// only x 1440..1480 lies on B, 40 points, 80 pixels; height 20 points is 40 pixels.
TEST_F(CaptureServiceTest, RegionsBecomeWholePixelsOfTheirDisplayClippedToIt) {
    const RegionCase cases[] = {
        // 200.5 rounds up to 201; 101 stays.
        {"scale 2 rounds halves away from zero", {1450, 10, 100.25, 50.5}, 2, {1460, 20, 201, 101}},
        {"a sliver is still one pixel wide", {10, 10, 0.2, 30}, 1, {10, 10, 1, 30}},
        {"negative width is the standardized rectangle", {110, 10, -100, 30}, 1, {10, 10, 100, 30}},
        {"half off the right edge keeps the on-display half", {1390, 10, 100, 30}, 1, {1390, 10, 50, 30}},
        {"reaching into the neighbour keeps this display's part", {1400, 0, 80, 20}, 2, {1440, 0, 80, 40}},
    };
    for (const auto& c : cases) {
        const auto outcome = awaitCapture(service.captureRegion(c.rect, c.displayID));
        ASSERT_TRUE(std::holds_alternative<CaptureResult>(outcome)) << c.name << ": " << errorText(outcome);
        const auto& result = std::get<CaptureResult>(outcome);
        // The last recorded grab request is this case's, since the cases share one fake.
        EXPECT_EQ(fake.grabRequests().constLast(), c.pixels) << c.name;
        EXPECT_EQ(result.image, fake.desktop.copy(c.pixels)) << c.name;
        EXPECT_EQ(result.mode, CaptureMode::region) << c.name;
        EXPECT_EQ(result.displayID, c.displayID) << c.name;
    }
}

TEST_F(CaptureServiceTest, RegionAndFullScreenFailuresCarryTheirTexts) {
    // Each case carries a thunk that starts its capture and an optional hook that breaks the fake
    // first.
    struct Case {
        const char* name;
        std::function<QCoro::Task<CaptureResult>()> capture;
        std::function<void(FakeDisplayServer&)> arrange;
        const char* text;
    };
    const Case cases[] = {
        {"region wholly on another display",
         [&] {
             return service.captureRegion({1500, 10, 50, 50}, 1);
         },
         {},
         "The selected region is outside the target display."},
        {"region touching the display only at its edge",
         [&] {
             // A ends at x 1440, so a region starting there touches it with zero width and counts
             // as outside.
             return service.captureRegion({1440, 10, 50, 50}, 1);
         },
         {},
         "The selected region is outside the target display."},
        {"unknown display for a region",
         [&] {
             return service.captureRegion({10, 10, 50, 50}, 9);
         },
         {},
         "Could not find the target display."},
        {"unknown display for the full screen",
         [&] { return service.captureFullscreen(9); },
         {},
         "Could not find the target display."},
        {"monitor list unreadable", [&] { return service.captureFullscreen(1); },
         [](FakeDisplayServer& f) { f.monitorsFailure = QStringLiteral("RandR gone"); },
         "Could not find the target display."},
        {"server refuses the grab",
         [&] {
             return service.captureRegion({10, 10, 50, 50}, 1);
         },
         [](FakeDisplayServer& f) { f.failingMonitors = {1}; }, "Screen capture returned no image."},
    };
    for (const auto& c : cases) {
        // The cases share one fake, so both failure switches are reset before each case is
        // arranged.
        fake.monitorsFailure.clear();
        fake.failingMonitors.clear();
        if (c.arrange) {
            c.arrange(fake);
        }
        EXPECT_EQ(errorText(awaitCapture(c.capture())), c.text) << c.name;
    }
}

TEST_F(CaptureServiceTest, FullScreenIsTheWholeDisplayAtItsPixelSize) {
    const QDateTime before = QDateTime::currentDateTime();
    const auto outcome = awaitCapture(service.captureFullscreen(2));
    ASSERT_TRUE(std::holds_alternative<CaptureResult>(outcome)) << errorText(outcome);
    const auto& result = std::get<CaptureResult>(outcome);
    // B's full screen is its own pixel rectangle: from x 1440, 2560 wide and 1600 high, at its
    // pixel size rather than its 1280x800 points.
    EXPECT_EQ(result.image, fake.desktop.copy(1440, 0, 2560, 1600));
    EXPECT_EQ(result.mode, CaptureMode::fullscreen);
    EXPECT_EQ(result.displayID, 2u);
    // The timestamp must fall between the moments just before and just after the capture.
    EXPECT_GE(result.timestamp, before);
    EXPECT_LE(result.timestamp, QDateTime::currentDateTime());
}

TEST_F(CaptureServiceTest, FrameIsTheRegionsImage) {
    // captureFrame yields a bare QImage; the same rectangle as the first region case gives the
    // same pixels, 1460, 20, 201x101.
    const auto frame = awaitCapture(service.captureFrame({1450, 10, 100.25, 50.5}, 2));
    ASSERT_TRUE(std::holds_alternative<QImage>(frame));
    EXPECT_EQ(std::get<QImage>(frame), fake.desktop.copy(1460, 20, 201, 101));
}

Window window(quint32 id, qint64 pid, const QRect& frame) {
    return Window{.id = id, .pid = pid, .frame = frame, .title = {}};
}

// Window frames are in desktop pixels, and the size rule is applied in points: a window qualifies
// only when it is more than 50 points in both width and height; on B, 100 pixels is 50 points and
// fails, while 102 is 51 and passes.
TEST_F(CaptureServiceTest, WindowCaptureTakesTheFrontmostWindowOfAnotherProcess) {
    const qint64 self = QCoreApplication::applicationPid();
    // Any pid other than this process's counts as another app.
    const qint64 other = self + 1;
    struct Case {
        const char* name;
        std::optional<QList<Window>> windows;
        std::optional<quint32> expected;
    };
    const Case cases[] = {
        {"own windows are skipped",
         QList<Window>{window(1, self, {0, 0, 800, 600}), window(2, other, {10, 10, 300, 200})}, 2},
        {"the frontmost qualifying window wins over a larger one behind",
         QList<Window>{window(3, other, {10, 10, 300, 200}), window(4, other, {0, 0, 1400, 900})}, 3},
        {"50 points wide does not qualify, 51 does",
         QList<Window>{window(5, other, {10, 10, 50, 200}), window(6, other, {10, 10, 51, 200})}, 6},
        {"50 points high does not qualify", QList<Window>{window(7, other, {10, 10, 200, 50})}, std::nullopt},
        {"points on a scale-2 display: 100 pixels is 50 points",
         QList<Window>{window(8, other, {1500, 10, 100, 400}), window(9, other, {1500, 10, 102, 400})}, 9},
        {"only own windows", QList<Window>{window(1, self, {0, 0, 800, 600})}, std::nullopt},
        {"no windows at all", QList<Window>{}, std::nullopt},
        {"window list unreadable", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        fake.windows = c.windows;
        const auto outcome = awaitCapture(service.captureWindow());
        // Each failing case, including an unreadable window list, gives the same text.
        if (!c.expected) {
            EXPECT_EQ(errorText(outcome), "No capturable window found. Make sure another app is in front.")
                << c.name;
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<CaptureResult>(outcome)) << c.name << ": " << errorText(outcome);
        QRect frame;
        for (const auto& w : *c.windows) {
            if (w.id == *c.expected) {
                frame = w.frame;
            }
        }
        const auto& result = std::get<CaptureResult>(outcome);
        // The window image is the desktop copied at the window's frame, unscaled and uncropped.
        EXPECT_EQ(result.image, fake.desktop.copy(frame)) << c.name;
        EXPECT_EQ(result.mode, CaptureMode::window) << c.name;
    }
}

TEST_F(CaptureServiceTest, WindowCaptureNamesTheDisplayTheWindowIsOn) {
    const qint64 other = QCoreApplication::applicationPid() + 1;
    // Frame x 1300..1600 touches A (0..1440) and B, and the expected id is A's; a frame at y 1000
    // lies below A's 900 pixels and left of B, on no monitor, and also gets A.
    const struct {
        QRect frame;
        quint32 displayID;
    } cases[] = {
        {{1500, 100, 300, 300}, 2},
        // Straddling both: the first monitor it touches.
        {{1300, 100, 300, 300}, 1},
        // On no monitor (the dead corner below A): the primary one.
        {{100, 1000, 300, 300}, 1},
    };
    for (const auto& c : cases) {
        fake.windows = QList<Window>{window(1, other, c.frame)};
        const auto outcome = awaitCapture(service.captureWindow());
        ASSERT_TRUE(std::holds_alternative<CaptureResult>(outcome)) << errorText(outcome);
        EXPECT_EQ(std::get<CaptureResult>(outcome).displayID, c.displayID);
    }
}

// The mode picker hands its held still to the capture and keeps a reference of its own; the
// capture must give back exactly the references it took, or the still is freed under the picker.
TEST_F(CaptureServiceTest, AStillGivenToACaptureIsReleasedOnce)
{
    const struct {
        const char* name;
        std::function<QCoro::Task<CaptureResult>(std::shared_ptr<DisplayServer>)> capture;
    } cases[] = {
        {"full screen", [&](auto still) { return service.captureFullscreen(1, std::move(still)); }},
        {"window", [&](auto still) { return service.captureWindow(std::move(still)); }},
    };
    for (const auto& c : cases) {
        // Each case gets its own still, with a different pattern from the fixture's desktop and
        // one other process's window, so a grab recorded on it proves the capture used the still
        // and not the fake.
        auto still = std::make_shared<FakeDisplayServer>();
        still->monitorList = fake.monitorList;
        still->desktop = patternImage(QSize(4000, 1600), 9);
        still->windows = QList<Window>{window(1, QCoreApplication::applicationPid() + 1, {10, 10, 300, 200})};
        // A second holder, so a reference given back twice shows in the count instead of freeing.
        const std::shared_ptr<DisplayServer> picker = still;
        const auto outcome = awaitCapture(c.capture(picker));
        ASSERT_TRUE(std::holds_alternative<CaptureResult>(outcome)) << c.name << ": " << errorText(outcome);
        EXPECT_FALSE(still->grabRequests().isEmpty()) << c.name << ": the still was not what was grabbed";
        // The worker's copy of the work goes when its thread is done with it.
        QThreadPool::globalInstance()->waitForDone();
        // Only the local still and picker should hold it now; a reference kept or released one
        // time too many changes this count.
        EXPECT_EQ(still.use_count(), 2) << c.name;
    }
}

} // namespace
