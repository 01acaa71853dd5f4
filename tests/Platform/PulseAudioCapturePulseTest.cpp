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
        capture.onBuffer = [this](const AudioSampleBuffer& buffer) {
            std::lock_guard lock(mutex);
            if (!first) {
                first = buffer;
                firstArrivedAt = MonotonicClock::now();
            }
            ++buffers;
        };
        capture.onDeviceRemoved = [this] { ++removals; };
    }
    void TearDown() override { capture.stop(); }

    std::optional<AudioSampleBuffer> firstBuffer()
    {
        std::lock_guard lock(mutex);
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
    const QString second = PulseServer::addSource(QStringLiteral("second_mic"));
    ASSERT_FALSE(second.isEmpty());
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
        EXPECT_EQ(capture.currentDevice(), std::nullopt);
    }
    EXPECT_TRUE(PulseServer::removeModule(second));
}

TEST_F(PulseAudioCaptureTest, SystemAudioIsTheDefaultOutputsMonitorStampedOnTheMonotonicClock)
{
    const MediaTime before = MonotonicClock::now();
    QString error;
    ASSERT_TRUE(capture.start(AudioCapture::Kind::systemAudio, std::nullopt, &error)) << error.toStdString();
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
    EXPECT_GT(buffer.pts.rescaled(1000000000), before.value - 500000000);
}

TEST_F(PulseAudioCaptureTest, LosingTheSourceEndsTheCaptureAndIsReported)
{
    const QString module = PulseServer::addSource(QStringLiteral("doomed_mic"));
    ASSERT_FALSE(module.isEmpty());
    QString error;
    ASSERT_TRUE(capture.start(AudioCapture::Kind::microphone, QStringLiteral("doomed_mic"), &error));
    ASSERT_EQ(capture.currentDevice(), QStringLiteral("doomed_mic"));
    ASSERT_TRUE(PulseServer::removeModule(module));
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
    EXPECT_TRUE(QTest::qWaitFor([this] { return removals.load() > 0; }, 5000));
    EXPECT_EQ(capture.currentDevice(), QStringLiteral("microphone"));
}

TEST(PulseAudioCaptureStartTest, NoServerIsAClearFailure)
{
    qputenv("PULSE_SERVER", "unix:/nonexistent/pulse/native");
    PulseAudioCapture capture;
    QString error;
    EXPECT_FALSE(capture.start(AudioCapture::Kind::microphone, std::nullopt, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("could not connect to the sound server")))
        << error.toStdString();
    EXPECT_EQ(capture.currentDevice(), std::nullopt);
}

} // namespace
