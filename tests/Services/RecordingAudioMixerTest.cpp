// The microphone capture of a recording over a pretend sound server.
#include "Services/RecordingAudioMixer.h"
#include "Platform/FakeAudioCapture.h"
#include "support/TaskWait.h"

#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace {

// 96 interleaved floats over 2 channels make 48 frames, which is 1 ms at 48 kHz, stamped at 1 s.
AudioSampleBuffer buffer(float value = 0.2f)
{
    return AudioSampleBuffer::fromInterleavedFloats(std::vector<float>(96, value), 2, 48000,
                                                    MediaTime::fromSeconds(1));
}

class RecordingAudioMixerTest : public testing::Test {
protected:
    RecordingAudioMixerTest()
    {
        // Two microphones and one monitor source, where the flag marks the monitor; builtin_mic is
        // the default the chooser falls back to.
        server->sources = {{QStringLiteral("builtin_mic"), false},
                           {QStringLiteral("usb_mic"), false},
                           {QStringLiteral("speakers.monitor"), true}};
        server->defaultSource = QStringLiteral("builtin_mic");
        server->defaultSinkMonitor = QStringLiteral("speakers.monitor");
        mixer.onSampleBuffer = [this](const AudioSampleBuffer&) { ++delivered; };
        mixer.onInputLost = [this] {
            ++lost;
            lostOnMainThread = QThread::currentThread() == qApp->thread();
        };
    }

    // TaskWait::run waits for the start task and returns its success.
    bool start(std::optional<QString> preferred = std::nullopt)
    {
        return TaskWait::run(mixer.start(std::move(preferred)));
    }
    // The buffer is pushed through the fake capture, then the mixer queue is synced so the sample
    // callback has run before the count is read.
    int deliveredAfter(float value = 0.2f)
    {
        capture->deliver(buffer(value));
        mixer.queue().sync();
        return delivered.load();
    }

    std::shared_ptr<FakeAudioCapture::Server> server = std::make_shared<FakeAudioCapture::Server>();
    FakeAudioCapture* capture = nullptr;
    // Members initialise in declaration order, so server and capture already exist when the mixer
    // takes this factory; capture records the raw pointer of the capture the mixer made and stays
    // null until then.
    RecordingAudioMixer mixer{[this] {
        auto made = std::make_unique<FakeAudioCapture>(server);
        capture = made.get();
        return made;
    }};
    std::atomic<int> delivered{0};
    int lost = 0;
    bool lostOnMainThread = false;
};

// A present, non-monitor preferred input wins; otherwise the default is used unless it is a
// monitor or empty, which yields no microphone.
TEST(RecordingAudioMixerChoiceTest, PreferredInputElseTheDefaultNeverAMonitor)
{
    const QList<AudioCapture::Source> sources{{QStringLiteral("builtin_mic"), false},
                                              {QStringLiteral("usb_mic"), false},
                                              {QStringLiteral("speakers.monitor"), true}};
    const struct {
        std::optional<QString> preferred;
        QString defaultSource;
        std::optional<QString> chosen;
    } cases[] = {
        {QStringLiteral("usb_mic"), QStringLiteral("builtin_mic"), QStringLiteral("usb_mic")},
        {std::nullopt, QStringLiteral("builtin_mic"), QStringLiteral("builtin_mic")},
        {QString(), QStringLiteral("builtin_mic"), QStringLiteral("builtin_mic")},
        // Unplugged since it was chosen.
        {QStringLiteral("headset"), QStringLiteral("builtin_mic"), QStringLiteral("builtin_mic")},
        // A monitor only replays an output.
        {QStringLiteral("speakers.monitor"), QStringLiteral("builtin_mic"), QStringLiteral("builtin_mic")},
        {std::nullopt, QStringLiteral("speakers.monitor"), std::nullopt},
        {QStringLiteral("usb_mic"), QStringLiteral("speakers.monitor"), QStringLiteral("usb_mic")},
        {std::nullopt, QString(), std::nullopt},
    };
    for (const auto& c : cases) {
        // An absent preference prints as "none" so a failing case can be told apart.
        EXPECT_EQ(AudioCapture::chooseMicrophone(sources, c.defaultSource, c.preferred), c.chosen)
            << c.preferred.value_or(QStringLiteral("none")).toStdString() << " / "
            << c.defaultSource.toStdString();
    }
}

TEST_F(RecordingAudioMixerTest, StartsOnTheChosenDeviceOnceAndStopsForGood)
{
    // headset is not on the server, so the start falls back to the default builtin_mic.
    ASSERT_TRUE(start(QStringLiteral("headset")));
    EXPECT_TRUE(mixer.isRunning());
    EXPECT_EQ(mixer.currentDevice(), QStringLiteral("builtin_mic"));
    // A second start still reports success, but no new capture begins and the device stays the
    // same.
    EXPECT_TRUE(start(QStringLiteral("usb_mic"))) << "a running microphone is left as it is";
    EXPECT_EQ(server->capturesStarted, 1);
    EXPECT_EQ(mixer.currentDevice(), QStringLiteral("builtin_mic"));

    EXPECT_EQ(deliveredAfter(), 1);
    mixer.stop();
    EXPECT_FALSE(mixer.isRunning());
    EXPECT_FALSE(capture->isRunning());
    // The count stays at 1 because the buffer delivered after the stop is not passed on.
    EXPECT_EQ(deliveredAfter(), 1) << "nothing after the stop";
}

TEST_F(RecordingAudioMixerTest, NoMicrophoneFailsTheStartAndStopThenDoesNothing)
{
    // With only a monitor there is no microphone to choose, so the start fails.
    server->sources = {{QStringLiteral("speakers.monitor"), true}};
    server->defaultSource = QStringLiteral("speakers.monitor");
    EXPECT_FALSE(start());
    EXPECT_FALSE(mixer.isRunning());
    // Stopping a mixer that never started must be harmless, and a later start still runs.
    mixer.stop();
    // A refusing server fails the start even though a microphone is asked for.
    server->refuses = true;
    EXPECT_FALSE(start(QStringLiteral("usb_mic")));
}

TEST_F(RecordingAudioMixerTest, MutingDropsBuffersWithoutStoppingTheDevice)
{
    ASSERT_TRUE(start());
    EXPECT_EQ(deliveredAfter(), 1);
    // Muting drops each buffer before the callback while the capture device keeps running.
    mixer.setMuted(true);
    EXPECT_EQ(deliveredAfter(), 1);
    EXPECT_EQ(deliveredAfter(), 1);
    EXPECT_TRUE(capture->isRunning());
    mixer.setMuted(false);
    EXPECT_EQ(deliveredAfter(), 2);
}

TEST_F(RecordingAudioMixerTest, LosingTheDeviceIsReportedOnceOnTheMainThread)
{
    ASSERT_TRUE(start(QStringLiteral("usb_mic")));
    capture->removeSource(QStringLiteral("builtin_mic"));
    // The loss report travels through the main event loop, so events are processed before
    // counting.
    QCoreApplication::processEvents();
    EXPECT_EQ(lost, 0) << "another device went away";

    capture->removeSource(QStringLiteral("usb_mic"));
    // Losing the monitor as well still gives just one report.
    capture->removeSource(QStringLiteral("speakers.monitor"));
    QCoreApplication::processEvents();
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(lostOnMainThread);
}

TEST_F(RecordingAudioMixerTest, NothingIsReportedAfterTheStop)
{
    ASSERT_TRUE(start());
    mixer.stop();
    // After the stop, losing the device in use reports nothing.
    capture->removeSource(QStringLiteral("builtin_mic"));
    QCoreApplication::processEvents();
    EXPECT_EQ(lost, 0);
}

} // namespace
