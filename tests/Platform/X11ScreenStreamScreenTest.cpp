// The X11 screen stream against the test display (Xvfb 1920x1080, openbox), and against an X
// server of the test's own that goes away under it.
#include "Platform/X11DisplayServer.h"
#include "Platform/X11ScreenStream.h"
#include "Platform/XcbReply.h"
#include "support/PatternWindow.h"
#include "support/PrivateSession.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <mutex>

namespace {

// The first monitor of the display as the stream names monitors (its RandR name).
std::optional<quint32> firstMonitor(const QByteArray& display)
{
    // Opens a connection of its own, so it works for any display string, including a private
    // session's. xcb_connect hands back a connection object even when connecting fails, so the
    // error check guards the queries and the disconnect below runs either way.
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    std::optional<quint32> found;
    if (xcb_connection_has_error(connection) == 0) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // The last argument 1 asks RandR for active monitors only; an empty reply leaves found
        // empty.
        const XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
            connection, xcb_randr_get_monitors(connection, root, 1), nullptr));
        if (monitors) {
            const auto first = xcb_randr_get_monitors_monitors_iterator(monitors.get());
            // rem counts the monitors left in the reply, so zero means the display reports none
            // and the result stays nullopt.
            if (first.rem > 0) {
                // The monitor's name is an atom, and its number is what the stream takes as a
                // monitor ID.
                found = first.data->name;
            }
        }
    }
    xcb_disconnect(connection);
    return found;
}

// Each test gets a fresh stream on the test display; onSample appends to samples under mutex, and
// the helpers below drain that buffer from the test thread.
class X11ScreenStreamScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto monitors = display.monitors();
        // Every size the tests expect is the single 1920x1080 monitor, so a display with another
        // count stops the test here.
        ASSERT_EQ(monitors.size(), 1);
        monitorID = monitors.first().id;
        stream.onSample = [this](ScreenSample sample) {
            std::lock_guard lock(mutex);
            samples.push_back(std::move(sample));
        };
    }

    // Starts and waits for the completion; the error, if any.
    std::optional<QString> start(ScreenStream::Configuration configuration)
    {
        // Shared with the completion, which may come after a timeout here.
        struct Completion {
            // The outer optional is empty until the completion runs; the inner one is empty on
            // success.
            std::mutex mutex;
            std::optional<std::optional<QString>> error;
        };
        auto completion = std::make_shared<Completion>();
        stream.startCapture(configuration, [completion](const std::optional<QString>& error) {
            std::lock_guard lock(completion->mutex);
            completion->error = error;
        });
        std::optional<std::optional<QString>> result;
        (void)QTest::qWaitFor(
            [&] {
                std::lock_guard lock(completion->mutex);
                result = completion->error;
                return result.has_value();
            },
            5000);
        // A start that never completes comes back as an error text, so a caller's ASSERT_EQ
        // against nullopt fails with a message instead of passing.
        return result ? *result : QStringLiteral("no completion");
    }

    void stop()
    {
        // Held by a shared_ptr so a completion that arrives after the 5 s wait failed still writes
        // to live storage.
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        stream.stopCapture([stopped] { *stopped = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return stopped->load(); }, 5000));
    }

    std::vector<ScreenSample> taken()
    {
        std::lock_guard lock(mutex);
        // Swapping in an empty vector under the lock hands each sample to exactly one caller and
        // lets the caller look at them without holding the mutex.
        return std::exchange(samples, {});
    }

    // Samples from now until one is complete, or none in time.
    std::optional<ScreenSample> nextComplete(int timeoutMs = 3000)
    {
        std::optional<ScreenSample> found;
        (void)QTest::qWaitFor(
            [&] {
                // Each poll drains the whole buffer: samples before the first complete one, and
                // any after it in the same batch, are dropped, so only the first complete sample
                // is returned.
                for (ScreenSample& sample : taken()) {
                    if (sample.status == ScreenFrameStatus::complete && !found) {
                        found = std::move(sample);
                    }
                }
                return found.has_value();
            },
            timeoutMs);
        return found;
    }

    X11DisplayServer display;
    quint32 monitorID = 0;
    X11ScreenStream stream;
    std::mutex mutex;
    std::vector<ScreenSample> samples;
};

TEST_F(X11ScreenStreamScreenTest, StillScreenYieldsIdleSamplesUntilSomethingIsDrawn)
{
    // Whole monitor (no area), no cursor, 30 per second, which the interval check below relies on.
    ASSERT_EQ(start({monitorID, std::nullopt, false, 30}), std::nullopt);
    EXPECT_EQ(stream.outputSize(), QSize(1920, 1080));
    const std::optional<ScreenSample> first = nextComplete();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->image.size(), QSize(1920, 1080));

    // Nothing moves: the stream keeps its pace with idle samples and grabs nothing. The pace is
    // set by absolute deadlines, so a late wake-up (a busy machine) is followed by an early one.
    QTest::qWait(600);
    const std::vector<ScreenSample> still = taken();
    // 600 ms at 30 per second is about 18 samples; 12 to 20 leaves room for a slow or busy
    // machine.
    ASSERT_GE(still.size(), 12u);
    EXPECT_LE(still.size(), 20u);
    int idle = 0;
    std::vector<double> gaps;
    for (size_t i = 0; i < still.size(); ++i) {
        // A sample counts only if it is both marked idle and carries no image.
        idle += still[i].status == ScreenFrameStatus::idle && still[i].image.isNull();
        if (i > 0) {
            gaps.push_back(still[i].pts.seconds() - still[i - 1].pts.seconds());
        }
    }
    std::sort(gaps.begin(), gaps.end());
    // The median of the sorted gaps ignores a single late wake-up and the early one after it; it
    // must lie within 4 ms of 33.3 ms.
    EXPECT_NEAR(gaps[gaps.size() / 2], 1.0 / 30, 0.004) << "the median interval";
    // Up to two samples in the still stretch may be other than idle.
    EXPECT_GE(idle, int(still.size()) - 2);

    // Another program draws: the next complete sample shows it.
    auto window = std::make_optional<PatternWindowProcess>();
    ASSERT_TRUE(window->start(QSize(300, 200), QPoint(400, 300)));
    QTest::qWait(300);
    // Drops the samples from while the window was opening, so the complete sample awaited next
    // follows the close.
    taken();
    window.reset();
    const std::optional<ScreenSample> drawn = nextComplete();
    ASSERT_TRUE(drawn) << "closing a window damages the screen";

    stop();
    // Samples already on their way around the stop are drained first; after that, 200 ms must pass
    // with none.
    QTest::qWait(100);
    taken();
    QTest::qWait(200);
    EXPECT_TRUE(taken().empty()) << "nothing after the stop completed";
}

TEST_F(X11ScreenStreamScreenTest, AreaShowsTheWindowAndTheCursorWhenAsked)
{
    PatternWindowProcess window;
    // The odd 301x201 size checks the rounding of the output size below.
    ASSERT_TRUE(window.start(QSize(301, 201), QPoint(500, 300)));
    const QRect client = window.clientRect();
    // Puts the pointer at (150, 100) inside the client area, the spot the cursor comparison
    // examines.
    QProcess::execute(
        QStringLiteral("xdotool"),
        {QStringLiteral("mousemove"), QString::number(client.x() + 150), QString::number(client.y() + 100)});
    QTest::qWait(200);

    ASSERT_EQ(start({monitorID, client, false, 30}), std::nullopt);
    std::optional<ScreenSample> plain = nextComplete();
    stop();
    ASSERT_TRUE(plain);
    // An area of 301x201 comes out as 302x202, each odd dimension padded by one.
    EXPECT_EQ(plain->image.size(), QSize(302, 202));
    // Without the cursor the whole client area must match the pattern.
    EXPECT_TRUE(showsPattern(plain->image, {0, 0}, client.size(), 77));

    ASSERT_EQ(start({monitorID, client, true, 30}), std::nullopt);
    std::optional<ScreenSample> withCursor = nextComplete();
    stop();
    ASSERT_TRUE(withCursor);
    int changed = 0;
    // A 40x40 box from (140, 90) holds the pointer's spot at (150, 100) and reaches to its lower
    // right; more than 20 changed pixels there count as a drawn pointer.
    for (int y = 90; y < 130; ++y) {
        for (int x = 140; x < 180; ++x) {
            changed += withCursor->image.pixel(x, y) != plain->image.pixel(x, y);
        }
    }
    EXPECT_GT(changed, 20) << "the pointer is drawn at its place";
    // With the pointer drawn in, the same pattern check must fail.
    EXPECT_FALSE(showsPattern(withCursor->image, {0, 0}, client.size(), 77));
}

TEST_F(X11ScreenStreamScreenTest, OddAreaAtTheEdgeRepeatsItsLastColumnAndRow)
{
    PatternWindowProcess window;
    ASSERT_TRUE(window.start(QSize(300, 200), QPoint(1920 - 300, 1080 - 200)));
    // The client rectangle is clipped to the screen, because the window sits in the bottom-right
    // corner and its frame may push part of it off-screen.
    const QRect client = window.clientRect() & QRect(0, 0, 1920, 1080);
    // A 101x51 area flush with the bottom-right corner of the screen, both dimensions odd.
    const QRect area(1920 - 101, 1080 - 51, 101, 51);
    ASSERT_TRUE(client.contains(area));
    // Moves the pointer far from the area.
    QProcess::execute(QStringLiteral("xdotool"),
                      {QStringLiteral("mousemove"), QStringLiteral("5"), QStringLiteral("5")});
    ASSERT_EQ(start({monitorID, area, false, 30}), std::nullopt);
    const std::optional<ScreenSample> sample = nextComplete();
    stop();
    ASSERT_TRUE(sample);
    // 101x51 is padded to 102x52: one extra column and one extra row.
    ASSERT_EQ(sample->image.size(), QSize(102, 52));
    const QImage pattern = patternImage(window.clientRect().size(), 77);
    // The area's offset inside the window, which maps sample pixels to pattern pixels.
    const QPoint inWindow = area.topLeft() - window.clientRect().topLeft();
    EXPECT_EQ(sample->image.pixel(0, 0), pattern.pixel(inWindow));
    // (100, 50) is the last real pixel, the area's bottom-right corner.
    EXPECT_EQ(sample->image.pixel(100, 50), pattern.pixel(inWindow + QPoint(100, 50)));
    for (int y = 0; y < 52; ++y) {
        // The padded column 101 repeats column 100; its padded row 51 is compared with (100, 50),
        // hence min(y, 50).
        EXPECT_EQ(sample->image.pixel(101, y), sample->image.pixel(100, std::min(y, 50))) << y;
    }
    for (int x = 0; x < 102; ++x) {
        // The padded row 51 repeats row 50 across all 102 columns, the padded corner included.
        EXPECT_EQ(sample->image.pixel(x, 51), sample->image.pixel(x, 50)) << x;
    }
}

TEST_F(X11ScreenStreamScreenTest, UnknownMonitorFailsTheStart)
{
    // Adding 12345 to the only monitor's ID gives one the display does not have.
    const std::optional<QString> error = start({monitorID + 12345, std::nullopt, true, 30});
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, QStringLiteral("the display to record is not connected"));
    // A plain local with a by-reference capture holds only because this stop is expected to
    // complete before stopCapture returns; the check below does not wait.
    std::atomic<bool> stopped{false};
    stream.stopCapture([&] { stopped = true; });
    EXPECT_TRUE(stopped) << "a stream that never ran stops at once";
}

// The X server goes away under a recording: the stream says why and stops by itself, without a
// crash or a hang, and a stop asked afterwards completes at once.
TEST(X11ScreenStreamLostServerTest, AServerThatGoesAwayEndsTheStreamWithItsReason)
{
    // Terminated, as a session's end or a window manager's exit ends it, or killed, as a crash.
    const struct {
        const char* name;
        int signal;
    } cases[] = {{"ended", SIGTERM}, {"killed", SIGKILL}};
    for (const auto& c : cases) {
        // Each case runs its own 640x480 server, so taking it down leaves the shared test display
        // running.
        PrivateSession session(QSize(640, 480));
        ASSERT_TRUE(session.start()) << c.name << ": the session did not start";
        const QByteArray display = session.display().toLocal8Bit();
        // The monitor ID comes from the private server, since the fixture's ID belongs to the test
        // display.
        const std::optional<quint32> monitor = firstMonitor(display);
        ASSERT_TRUE(monitor) << c.name;

        // The stream's callbacks come from its thread, and may come after a wait here gave up.
        struct Seen {
            std::mutex mutex;
            int samples = 0;
            // The outer optional is empty until the start completes; the inner one is empty on
            // success.
            std::optional<std::optional<QString>> startError;
            std::optional<QString> stopReason;
        };
        auto seen = std::make_shared<Seen>();
        // Runs read on Seen under its lock and returns the result, so each check sees a consistent
        // state even while callbacks run.
        const auto look = [&seen](const auto& read) {
            std::lock_guard lock(seen->mutex);
            return read(*seen);
        };
        X11ScreenStream stream(display);
        stream.onSample = [seen](ScreenSample) {
            std::lock_guard lock(seen->mutex);
            ++seen->samples;
        };
        stream.onStoppedWithError = [seen](const QString& reason) {
            std::lock_guard lock(seen->mutex);
            seen->stopReason = reason;
        };
        stream.startCapture({*monitor, std::nullopt, true, 30}, [seen](const std::optional<QString>& error) {
            std::lock_guard lock(seen->mutex);
            seen->startError = error;
        });
        // Three samples show that the capture is running before the server is taken down.
        ASSERT_TRUE(QTest::qWaitFor([&] { return look([](Seen& s) { return s.samples >= 3; }); }, 5000))
            << c.name;
        const std::optional<std::optional<QString>> started = look([](Seen& s) { return s.startError; });
        ASSERT_TRUE(started) << c.name;
        EXPECT_EQ(*started, std::nullopt) << c.name;

        session.signalServer(c.signal);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return look([](Seen& s) { return s.stopReason.has_value(); }); }, 5000))
            << c.name << ": the stream must notice";
        // Both ways of ending the server must give the same reason.
        EXPECT_EQ(look([](Seen& s) { return s.stopReason; }),
                  std::optional<QString>(QStringLiteral("the connection to the X server was lost")))
            << c.name;
        const int samplesAtTheEnd = look([](Seen& s) { return s.samples; });
        QTest::qWait(150);
        // The count must not move in the 150 ms after the reason arrived.
        EXPECT_EQ(look([](Seen& s) { return s.samples; }), samplesAtTheEnd) << c.name << ": nothing after it";

        auto stopped = std::make_shared<std::atomic<bool>>(false);
        stream.stopCapture([stopped] { *stopped = true; });
        // Checked without waiting: a stream that ended by itself must run the stop completion
        // before stopCapture returns.
        EXPECT_TRUE(*stopped) << c.name << ": a stream that ended stops at once";
    }
}

} // namespace
