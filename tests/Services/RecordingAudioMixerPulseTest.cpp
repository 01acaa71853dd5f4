// The microphone capture on the test sound server.
#include "Platform/MonotonicClock.h"
#include "Services/RecordingAudioMixer.h"
#include "support/PulseServer.h"
#include "support/TaskWait.h"

#include <QTest>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

namespace {

TEST(RecordingAudioMixerPulseTest, UnpluggingTheMicrophoneIsReportedOnceOnTheMainThread)
{
    // The returned module name is empty when the source could not be added, and removing that
    // module later unplugs the microphone mid-capture.
    const QString module = PulseServer::addSource(QStringLiteral("plugged_mic"));
    ASSERT_FALSE(module.isEmpty());
    RecordingAudioMixer mixer;
    // The buffer count is atomic because the sample callback bumps it while qWaitFor polls it,
    // whereas lost and onMainThread stay plain since the test requires onInputLost to run on the
    // main thread.
    std::atomic<int> buffers{0};
    int lost = 0;
    bool onMainThread = false;
    mixer.onSampleBuffer = [&](const AudioSampleBuffer& buffer) {
        EXPECT_TRUE(buffer.isUsable());
        ++buffers;
    };
    mixer.onInputLost = [&] {
        ++lost;
        onMainThread = QThread::currentThread() == qApp->thread();
    };
    ASSERT_TRUE(TaskWait::run(mixer.start(QStringLiteral("plugged_mic"))));
    EXPECT_EQ(mixer.currentDevice(), QStringLiteral("plugged_mic"));
    // The test server's first data can take a couple of seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return buffers.load() > 0; }, 6000));

    ASSERT_TRUE(PulseServer::removeModule(module));
    EXPECT_TRUE(QTest::qWaitFor([&] { return lost > 0; }, 5000));
    // The extra 300 ms gives a duplicate loss report time to arrive before the count is checked.
    QTest::qWait(300);
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(onMainThread);
    // Once the input is lost the mixer holds no current device.
    EXPECT_EQ(mixer.currentDevice(), std::nullopt);
    mixer.stop();
}

} // namespace
