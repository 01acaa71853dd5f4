// A microphone unplugged from the test sound server (pactl unload-module) three seconds into a
// recording: the real captures, the real writer core and mix graph, a writer that keeps what it
// is given. The system audio delivered after the loss must all reach the movie.
#include "Platform/AudioCapture.h"
#include "Platform/FakeMovieWriter.h"
#include "Platform/MonotonicClock.h"
#include "Services/RecordingAudioGraph.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"
#include "support/PulseServer.h"

#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace {

TEST(RecordingMicLossPulseTest, SystemAudioAfterTheMicrophoneIsUnpluggedIsAllWritten)
{
    const QString micModule = PulseServer::addSource(QStringLiteral("yanked_mic"));
    ASSERT_FALSE(micModule.isEmpty());
    // A steady tone on the speakers, so every stretch of system audio has sound in it.
    const QString tone =
        PulseServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                            QStringLiteral("sink=speakers"), QStringLiteral("frequency=440")});
    ASSERT_FALSE(tone.isEmpty());

    QTemporaryDir dir;
    SerialQueue queue(QStringLiteral("test.recording.writer"));
    RecordingWriterCore::Config config;
    config.tempURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Loss.tmp.mp4")));
    config.finalURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Loss.mp4")));
    config.pixelWidth = 64;
    config.pixelHeight = 64;
    config.bitrate = 1000000;
    config.wantsSystemAudio = true;
    config.micMixEnabled = true;
    std::mutex writerLock;
    FakeMovieWriter* writer = nullptr;
    MovieWriter::Factory factory = [&](const QString& path, const MovieWriterSettings& settings) {
        auto made = std::make_unique<FakeMovieWriter>(path, settings);
        std::lock_guard lock(writerLock);
        writer = made.get();
        return std::unique_ptr<MovieWriter>(std::move(made));
    };
    auto core = RecordingWriterCore::create(queue, config, factory);
    std::atomic<int> bypassed{0};
    core->onGraphBypassed = [&] { ++bypassed; };
    auto graph = std::make_shared<RecordingAudioGraph>();
    core->attachGraph(graph);

    // The session starts before any audio, so all of it belongs in the movie.
    QImage picture(64, 64, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    queue.dispatch([&, at = MonotonicClock::now()] {
        core->appendScreenSample({picture, at, ScreenFrameStatus::complete});
    });

    std::atomic<qint64> systemFrames{0};
    std::atomic<int> systemRate{0};
    std::atomic<qint64> micBuffers{0};
    std::unique_ptr<AudioCapture> microphone = AudioCapture::create();
    microphone->onBuffer = [&](const AudioSampleBuffer& buffer) {
        ++micBuffers;
        core->ingestMicSample(buffer);
    };
    std::unique_ptr<AudioCapture> system = AudioCapture::create();
    system->onBuffer = [&](const AudioSampleBuffer& buffer) {
        systemFrames += buffer.frameCount;
        systemRate = buffer.format.sampleRate;
        queue.dispatch([&core, buffer] { core->appendSystemAudioSample(buffer); });
    };
    QString error;
    ASSERT_TRUE(microphone->start(AudioCapture::Kind::microphone, QStringLiteral("yanked_mic"), &error))
        << error.toStdString();
    ASSERT_TRUE(system->start(AudioCapture::Kind::systemAudio, std::nullopt, &error)) << error.toStdString();
    // The test server's first data can take a couple of seconds.
    ASSERT_TRUE(QTest::qWaitFor([&] { return micBuffers > 0 && systemFrames > 0; }, 8000));
    QTest::qWait(3000);

    const MediaTime lossTime = MonotonicClock::now();
    ASSERT_TRUE(PulseServer::removeModule(micModule));
    const qint64 micBuffersAtLoss = micBuffers;
    // Two seconds of starvation, then system audio straight through for a while longer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return bypassed > 0; }, 10000));
    QTest::qWait(1500);
    system->stop();
    microphone->stop();
    PulseServer::removeModule(tone);
    QFuture<RecordingWriterCore::FinishOutcome> finishing = core->finish();
    finishing.waitForFinished();
    EXPECT_LE(micBuffers - micBuffersAtLoss, 2) << "the microphone is gone";
    EXPECT_TRUE(finishing.result().micDroppedByWatchdog);

    std::lock_guard lock(writerLock);
    ASSERT_TRUE(writer);
    const QList<AudioSampleBuffer>& written = writer->audioBuffers();
    ASSERT_FALSE(written.isEmpty());
    // From the loss on (half a second before it, for the server's latency) the movie holds the
    // system audio without a silent stretch: what waited for the microphone and what came after.
    QList<AudioSampleBuffer> fromSystemStart;
    for (const AudioSampleBuffer& buffer : written) {
        if (buffer.pts.seconds() > lossTime.seconds() - 0.5) {
            fromSystemStart << buffer;
        }
    }
    ASSERT_FALSE(fromSystemStart.isEmpty());
    // The written audio runs on without a hole and keeps the tone throughout: no buffer starts
    // more than the jitter of the server's time stamps after the one before ended, and no 50 ms
    // of it are silent.
    qint64 windowFrames = 0;
    float windowPeak = 0;
    int silentWindows = 0;
    for (qsizetype i = 0; i < fromSystemStart.size(); ++i) {
        const AudioSampleBuffer& buffer = fromSystemStart[i];
        if (i > 0) {
            const MediaTime end = fromSystemStart[i - 1].pts.plus(fromSystemStart[i - 1].frameCount, 48000);
            EXPECT_LT(std::abs(buffer.pts.seconds() - end.seconds()), 0.04) << "buffer " << i;
        }
        const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
        for (qint64 f = 0; f < buffer.frameCount; ++f) {
            windowPeak = std::max(windowPeak, std::fabs(samples[f * 2]));
            if (++windowFrames == 2400) {
                silentWindows += windowPeak < 0.01f ? 1 : 0;
                windowFrames = 0;
                windowPeak = 0;
            }
        }
    }
    EXPECT_EQ(silentWindows, 0);
}

} // namespace
