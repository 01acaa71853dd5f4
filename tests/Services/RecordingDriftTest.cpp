// Ten minutes of synthetic capture in simulated time: an audio device whose clock runs 100 ppm
// fast for two minutes, then 100 ppm slow (left alone, its sound would end 36 ms early), with a
// click in its sound at the same instants as a white flash in the picture. Written by the real
// FFmpeg writer and decoded with ffmpeg, the click and the flash must stay within 20 ms of each
// other to the end, with the microphone mixed in and without.
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/FakeMovieWriter.h"
#include "Services/RecordingAudioGraph.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"
#include "support/FlashAndClick.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kSeconds = 600;
constexpr int kFps = 10;
constexpr int kBufferFrames = 480;
constexpr int kSide = 32;
// Flash and click instants, on the screen's clock; the last one just before the end.
const std::vector<double> kMarks = {30, 120, 240, 300, 420, 540, 599};

constexpr double kFastUntil = 120;
const double kFastRate = 48000.0 * (1.0 + 100e-6);
const double kSlowRate = 48000.0 * (1.0 - 100e-6);

// The drifting device's frames and the screen clock's seconds.
double deviceSeconds(qint64 frame)
{
    const double fastFrames = kFastUntil * kFastRate;
    return double(frame) <= fastFrames ? double(frame) / kFastRate
                                       : kFastUntil + (double(frame) - fastFrames) / kSlowRate;
}

qint64 deviceFrame(double seconds)
{
    return seconds <= kFastUntil ? std::llround(seconds * kFastRate)
                                 : std::llround(kFastUntil * kFastRate + (seconds - kFastUntil) * kSlowRate);
}

struct Mode {
    const char* name;
    bool mixed;
};

MediaTime trueTime(double seconds)
{
    return {qint64(std::llround((50.0 + seconds) * 1e9)), 1000000000};
}

// A small deterministic jitter of a few milliseconds, as stamps read from a sound server have.
double jitter(qint64 index)
{
    const quint32 hash = quint32(index) * 2654435761u;
    return (double(hash % 3001) - 1500.0) / 1e6;
}

AudioSampleBuffer buffer(qint64 firstFrame, double stampSeconds, bool clicks)
{
    std::vector<float> samples(size_t(kBufferFrames) * 2, 0.0f);
    if (clicks) {
        for (const double mark : kMarks) {
            const qint64 clickFrame = deviceFrame(mark);
            if (clickFrame >= firstFrame && clickFrame < firstFrame + kBufferFrames) {
                samples[size_t(clickFrame - firstFrame) * 2] = 0.9f;
                samples[size_t(clickFrame - firstFrame) * 2 + 1] = 0.9f;
            }
        }
    }
    return AudioSampleBuffer::fromInterleavedFloats(samples, 2, 48000, trueTime(stampSeconds));
}

class RecordingDriftTest : public testing::TestWithParam<Mode> {};

TEST_P(RecordingDriftTest, ClickAndFlashStayTogetherForTenMinutes)
{
    const Mode run = GetParam();
    QTemporaryDir dir;
    SerialQueue queue(QStringLiteral("test.recording.writer"));
    RecordingWriterCore::Config config;
    config.tempURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Drift.tmp.mp4")));
    config.finalURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Drift.mp4")));
    config.pixelWidth = kSide;
    config.pixelHeight = kSide;
    config.bitrate = 1000000;
    config.fps = kFps;
    config.wantsSystemAudio = true;
    config.micMixEnabled = run.mixed;
    // Uncompressed sound keeps ten minutes cheap: every MPEG-4 rung is declined, the movie is
    // written on the software H.264 + LPCM rung.
    MovieWriter::Factory factory = [](const QString& path, const MovieWriterSettings& settings) {
        if (settings.container == QStringLiteral("mp4")) {
            auto declined = std::make_unique<FakeMovieWriter>(path, settings);
            declined->startError =
                WriterError::make(WriterError::writerDomain, -1, QStringLiteral("declined"));
            return std::unique_ptr<MovieWriter>(std::move(declined));
        }
        return std::unique_ptr<MovieWriter>(std::make_unique<FFmpegMovieWriter>(path, settings));
    };
    // The simulated uptime, as the writer queue sees it: each event carries its moment there.
    double queueNow = 0;
    auto core =
        RecordingWriterCore::create(queue, config, factory, [&queueNow] { return quint64(queueNow * 1e9); });
    std::shared_ptr<RecordingAudioGraph> graph;
    if (run.mixed) {
        graph = std::make_shared<RecordingAudioGraph>();
        core->attachGraph(graph);
    }

    QImage black(kSide, kSide, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage white(kSide, kSide, QImage::Format_RGB32);
    white.fill(Qt::white);

    // The drifting device (the microphone when mixed, else system audio) and the system audio
    // of the mix, which keeps the screen's clock and stays silent.
    qint64 deviceFrames = 0;
    qint64 systemFrames = 0;
    qint64 frameIndex = 0;
    qint64 bufferIndex = 0;
    qint64 events = 0;
    while (true) {
        const double nextFrame = double(frameIndex) / kFps;
        const double nextDevice = deviceSeconds(deviceFrames + kBufferFrames);
        const double nextSystem = double(systemFrames + kBufferFrames) / 48000.0;
        const double next = std::min(std::min(nextFrame, nextDevice), run.mixed ? nextSystem : 1e9);
        if (next > kSeconds) {
            break;
        }
        // Now and then the simulation waits for the writer, so ten minutes never wait in memory.
        if (++events % 1000 == 0) {
            queue.sync();
        }
        if (next == nextFrame) {
            const bool flash = std::any_of(kMarks.begin(), kMarks.end(), [&](double mark) {
                return std::llround(mark * kFps) == frameIndex;
            });
            const ScreenSample sample{flash ? white : black, trueTime(nextFrame),
                                      ScreenFrameStatus::complete};
            queue.dispatch([&queueNow, next, core, sample] {
                queueNow = next;
                core->appendScreenSample(sample);
            });
            ++frameIndex;
        } else if (next == nextDevice) {
            const AudioSampleBuffer device =
                buffer(deviceFrames, deviceSeconds(deviceFrames) + jitter(bufferIndex++), true);
            if (run.mixed) {
                queue.dispatch([&queueNow, next] { queueNow = next; });
                core->ingestMicSample(device);
            } else {
                queue.dispatch([&queueNow, next, core, device] {
                    queueNow = next;
                    core->appendSystemAudioSample(device);
                });
            }
            deviceFrames += kBufferFrames;
        } else {
            const AudioSampleBuffer system =
                buffer(systemFrames, double(systemFrames) / 48000.0 + jitter(bufferIndex++), false);
            queue.dispatch([&queueNow, next, core, system] {
                queueNow = next;
                core->appendSystemAudioSample(system);
            });
            systemFrames += kBufferFrames;
        }
    }
    QFuture<RecordingWriterCore::FinishOutcome> finishing = core->finish();
    finishing.waitForFinished();
    const RecordingWriterCore::FinishOutcome outcome = finishing.result();
    ASSERT_TRUE(outcome.writerCompleted) << outcome.forensics.toStdString();
    ASSERT_EQ(outcome.container, QStringLiteral("mov"));
    EXPECT_FALSE(outcome.micDroppedByWatchdog);

    const FlashAndClick::Marks found = FlashAndClick::of(outcome.tempURL->toLocalFile());
    const std::vector<double>& seen = found.flashes;
    const std::vector<double>& heard = found.clicks;
    ASSERT_EQ(seen.size(), kMarks.size());
    ASSERT_EQ(heard.size(), kMarks.size());
    double worst = 0;
    for (size_t i = 0; i < kMarks.size(); ++i) {
        EXPECT_NEAR(seen[i], kMarks[i], 0.001) << "the picture keeps its capture times";
        const double offset = heard[i] - seen[i];
        EXPECT_LE(std::fabs(offset), 0.020)
            << "at " << kMarks[i] << " s the sound is off by " << offset * 1000 << " ms";
        worst = std::max(worst, std::fabs(offset));
    }
    RecordProperty("worst_offset_ms", QString::number(worst * 1000, 'f', 2).toStdString());
}

INSTANTIATE_TEST_SUITE_P(Audio, RecordingDriftTest,
                         testing::Values(Mode{"Mixed", true}, Mode{"Direct", false}),
                         [](const testing::TestParamInfo<Mode>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
