/*
 * Tests PulseAudioCapture against the test sound server that the PulseServer helpers control. The
 * tests cover which source it picks, how it stamps buffers on MonotonicClock, how it reacts to a
 * source being removed and how it fails without a server. The fixture keeps the first buffer and
 * its arrival time under a mutex and counts buffers and removals in atomics, because the capture's
 * callbacks and the test thread both touch them. TearDown stops the capture before the fixture's
 * other members are destroyed.
 */
#include "Platform/MonotonicClock.h"
#include "Platform/PulseAudioCapture.h"
#include "support/PulseServer.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// The fixture's server delivers its first data after up to ~2.5 s.
constexpr int kFirstReadMs = 6000;

class PulseAudioCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Only the first buffer is kept; later ones are just counted.
        capture.onBuffer = [this](const AudioSampleBuffer& buffer) {
            std::lock_guard lock(mutex);
            if (!first) {
                first = buffer;
                // The arrival time comes from the same clock as the buffer stamps, so the two can
                // be compared directly.
                firstArrivedAt = MonotonicClock::now();
            }
            ++buffers;
        };
        capture.onDeviceRemoved = [this] { ++removals; };
    }
    // The members declared after `capture` are destroyed before it, so stopping here keeps
    // callbacks from touching them afterwards.
    void TearDown() override { capture.stop(); }

    std::optional<AudioSampleBuffer> firstBuffer()
    {
        std::lock_guard lock(mutex);
        // A copy is returned under the lock, so the caller never reads `first` while a callback
        // writes it.
        return first;
    }

    PulseAudioCapture capture;
    std::mutex mutex;
    std::optional<AudioSampleBuffer> first;
    MediaTime firstArrivedAt;
    std::atomic<int> buffers{0};
    std::atomic<int> removals{0};
};

TEST_F(PulseAudioCaptureTest, MicrophoneIsThePreferredInputElseTheDefaultNeverAMonitor)
{
    // addSource returns the new module's id, or an empty string on failure.
    const QString second = PulseServer::addSource(QStringLiteral("second_mic"));
    ASSERT_FALSE(second.isEmpty());
    // With no preference, or with one that is missing or names a monitor, the default "microphone"
    // is used; an existing preference is honoured.
    const struct {
        std::optional<QString> preferred;
        const char* expected;
    } cases[] = {
        {std::nullopt, "microphone"},
        {QStringLiteral("second_mic"), "second_mic"},
        {QStringLiteral("unplugged_mic"), "microphone"},
        {QStringLiteral("speakers.monitor"), "microphone"},
    };
    for (const auto& c : cases) {
        QString error;
        ASSERT_TRUE(capture.start(AudioCapture::Kind::microphone, c.preferred, &error))
            << error.toStdString();
        EXPECT_EQ(capture.currentDevice(), QString::fromLatin1(c.expected))
            << c.preferred.value_or("none").toStdString();
        capture.stop();
        // Stopping clears the current device.
        EXPECT_EQ(capture.currentDevice(), std::nullopt);
    }
    EXPECT_TRUE(PulseServer::removeModule(second));
}

TEST_F(PulseAudioCaptureTest, SystemAudioIsTheDefaultOutputsMonitorStampedOnTheMonotonicClock)
{
    const MediaTime before = MonotonicClock::now();
    QString error;
    ASSERT_TRUE(capture.start(AudioCapture::Kind::systemAudio, std::nullopt, &error)) << error.toStdString();
    // System audio records the default output's monitor.
    EXPECT_EQ(capture.currentDevice(), QStringLiteral("speakers.monitor"));
    ASSERT_TRUE(QTest::qWaitFor([this] { return firstBuffer().has_value(); }, kFirstReadMs));
    const AudioSampleBuffer buffer = *firstBuffer();
    EXPECT_TRUE(buffer.isUsable());
    EXPECT_EQ(buffer.format.sampleFormat, AudioFormat::SampleFormat::float32);
    EXPECT_EQ(buffer.format.channels, 2);
    EXPECT_EQ(buffer.format.sampleRate, 44100);
    // Captured before it was read, and not before the capture started (give or take the
    // device's own buffering).
    EXPECT_LE(buffer.pts.rescaled(1000000000), firstArrivedAt.value);
    // Allows 500 ms before the start for the device's own buffering.
    EXPECT_GT(buffer.pts.rescaled(1000000000), before.value - 500000000);
}

// While something plays, the output runs with a long latency until a recording asks for a short
// one; the server's figure can then still hold the long one. A monitor hands its sound over as
// it plays, so none of it may be stamped much before it was read.
TEST(PulseAudioCaptureStampTest, SystemAudioRecordedWhileSomethingPlaysIsStampedWhenItPlays)
{
    // A sine tone loaded on the output keeps something playing; the returned module id is used to
    // unload it.
    const QString tone =
        PulseServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                            QStringLiteral("sink=speakers"), QStringLiteral("frequency=330")});
    ASSERT_FALSE(tone.isEmpty());
    // One second of playing lets the output settle into the long latency this test is about.
    QTest::qWait(1000);
    struct Read {
        MediaTime pts;
        MediaTime arrivedAt;
    };
    std::mutex mutex;
    std::vector<Read> reads;
    PulseAudioCapture capture;
    capture.onBuffer = [&](const AudioSampleBuffer& buffer) {
        std::lock_guard lock(mutex);
        reads.push_back({buffer.pts, MonotonicClock::now()});
    };
    QString error;
    ASSERT_TRUE(capture.start(AudioCapture::Kind::systemAudio, std::nullopt, &error)) << error.toStdString();
    const bool read = QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            // Waits until reads span more than two seconds of arrival times.
            return !reads.empty() && reads.back().arrivedAt.seconds() - reads.front().arrivedAt.seconds() > 2;
        },
        kFirstReadMs + 3000);
    // The capture is stopped and the tone unloaded before the assert, so a failure does not leave
    // the tone playing.
    capture.stop();
    PulseServer::removeModule(tone);
    ASSERT_TRUE(read);
    std::lock_guard lock(mutex);
    // Starting at 0 means only stamps earlier than their arrival lower the minimum.
    double earliest = 0;
    for (const Read& each : reads) {
        earliest = std::min(earliest, each.pts.seconds() - each.arrivedAt.seconds());
    }
    // A buffer waits at most a few fragments of 10 ms before it is read.
    EXPECT_GT(earliest, -0.1) << "stamped " << -earliest * 1000 << " ms before it was read";
}

TEST_F(PulseAudioCaptureTest, LosingTheSourceEndsTheCaptureAndIsReported)
{
    const QString module = PulseServer::addSource(QStringLiteral("doomed_mic"));
    ASSERT_FALSE(module.isEmpty());
    QString error;
    ASSERT_TRUE(capture.start(AudioCapture::Kind::microphone, QStringLiteral("doomed_mic"), &error));
    ASSERT_EQ(capture.currentDevice(), QStringLiteral("doomed_mic"));
    // Removing the module takes the source away while it is being recorded.
    ASSERT_TRUE(PulseServer::removeModule(module));
    // Losing its own source ends the capture, so no current device remains.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !capture.currentDevice(); }, 5000));
    EXPECT_GE(removals.load(), 1);
}

TEST_F(PulseAudioCaptureTest, LosingAnotherSourceLeavesTheCaptureRunning)
{
    const QString module = PulseServer::addSource(QStringLiteral("other_mic"));
    ASSERT_FALSE(module.isEmpty());
    QString error;
    ASSERT_TRUE(capture.start(AudioCapture::Kind::microphone, std::nullopt, &error));
    ASSERT_TRUE(PulseServer::removeModule(module));
    // A removal is reported even for a source that is not in use, and the capture keeps its
    // device.
    EXPECT_TRUE(QTest::qWaitFor([this] { return removals.load() > 0; }, 5000));
    EXPECT_EQ(capture.currentDevice(), QStringLiteral("microphone"));
}

TEST(PulseAudioCaptureStartTest, NoServerIsAClearFailure)
{
    // Points the client at a socket that does not exist, so connecting must fail.
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    PulseAudioCapture capture;
    QString error;
    EXPECT_FALSE(capture.start(AudioCapture::Kind::microphone, std::nullopt, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("could not connect to the sound server")))
        << error.toStdString();
    // A failed start leaves no current device.
    EXPECT_EQ(capture.currentDevice(), std::nullopt);
}

} // namespace
