// Pauses of a second to many hours in simulated time, through the writer core and the real FFmpeg
// writer: three seconds recorded, the pause, three more seconds, with a white flash in the picture
// and a click in the sound at the same instants before and after it. The pause stays a gap in the
// movie's time line, the sound after it stays with the picture (or as far from it as it was
// captured), and the pause costs no memory.
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/FakeMovieWriter.h"
#include "Services/RecordingAudioGraph.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"
#include "support/FlashAndClick.h"
#include "support/MovieProbe.h"
#include "support/PeakMemory.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr int kFps = 10;
constexpr int kBufferFrames = 480;
constexpr int kSide = 32;
constexpr double kBefore = 3;
constexpr double kAfter = 3;
// What the capture still delivers at each end of the pause (the core drops it); the stretch in
// between is left out of the simulation.
constexpr double kDeliveredWhilePaused = 0.5;

struct Case {
    const char* name;
    double pauseSeconds;
    bool mixed;
    // The software H.264 + LPCM rung in a QuickTime movie, instead of AAC in MPEG-4.
    bool lpcm;
    // How much later than the flash the click sounds, as captured.
    double soundLag = 0;
};

MediaTime captureTime(double seconds)
{
    return {qint64(std::llround((100.0 + seconds) * 1e9)), 1000000000};
}

// A few milliseconds of jitter, as stamps read from a sound server have.
double jitter(qint64 index)
{
    const quint32 hash = quint32(index) * 2654435761u;
    return (double(hash % 2001) - 1000.0) / 1e6;
}

class RecordingPauseTest : public testing::TestWithParam<Case> {};

TEST_P(RecordingPauseTest, PauseStaysAGapAndTheSoundAfterItStaysWithThePicture)
{
    const Case run = GetParam();
    const double resume = kBefore + run.pauseSeconds;
    const double end = resume + kAfter;
    const std::vector<double> marks = {1.0, resume + 1.0, resume + 2.5};

    QTemporaryDir dir;
    SerialQueue queue(QStringLiteral("test.recording.writer"));
    RecordingWriterCore::Config config;
    config.tempURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Pause.tmp.mp4")));
    config.finalURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Pause.mp4")));
    config.pixelWidth = kSide;
    config.pixelHeight = kSide;
    config.bitrate = 1000000;
    config.fps = kFps;
    config.wantsSystemAudio = true;
    config.micMixEnabled = run.mixed;
    MovieWriter::Factory factory = [lpcm = run.lpcm](const QString& path,
                                                     const MovieWriterSettings& settings) {
        if (lpcm && settings.container == QStringLiteral("mp4")) {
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
    if (run.mixed) {
        core->attachGraph(std::make_shared<RecordingAudioGraph>());
    }

    QImage black(kSide, kSide, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage white(kSide, kSide, QImage::Format_RGB32);
    white.fill(Qt::white);
    auto sound = [&](qint64 firstFrame, bool clicks) {
        std::vector<float> samples(size_t(kBufferFrames) * 2, 0.0f);
        for (const double mark : clicks ? marks : std::vector<double>{}) {
            const qint64 at = std::llround((mark + run.soundLag) * 48000) - firstFrame;
            if (at >= 0 && at < kBufferFrames) {
                samples[size_t(at) * 2] = samples[size_t(at) * 2 + 1] = 0.9f;
            }
        }
        return samples;
    };
    auto delivered = [&](double t) {
        return t < kBefore + kDeliveredWhilePaused || t >= resume - kDeliveredWhilePaused;
    };
    auto skipPause = [&](double t) { return delivered(t) ? t : resume - kDeliveredWhilePaused; };

    // Frames, and audio buffers of the clicking source (the microphone when mixed) and of the
    // silent system audio of the mix, in the order of their times.
    qint64 frameIndex = 0;
    qint64 audioFrames = 0;
    qint64 bufferIndex = 0;
    bool paused = false;
    qint64 baseline = -1;
    while (true) {
        const double nextFrame = double(frameIndex) / kFps;
        const double nextAudio = double(audioFrames) / 48000.0;
        const double next = std::min(nextFrame, nextAudio);
        if (next >= end) {
            break;
        }
        if (!paused && next >= kBefore) {
            paused = true;
            queue.dispatch([core] { core->setPaused(true); });
            // From here on, whatever the pause costs shows in the peak.
            queue.sync();
            ASSERT_TRUE(PeakMemory::reset());
            baseline = PeakMemory::bytes();
        }
        if (paused && next >= resume) {
            paused = false;
            queue.dispatch([core] { core->setPaused(false); });
        }
        if (bufferIndex % 500 == 0) {
            queue.sync();
        }
        if (next == nextFrame) {
            if (delivered(next)) {
                const bool flash = std::any_of(marks.begin(), marks.end(), [&](double mark) {
                    return std::llround(mark * kFps) == frameIndex;
                });
                const ScreenSample sample{flash ? white : black, captureTime(next),
                                          ScreenFrameStatus::complete};
                queue.dispatch([&queueNow, next, core, sample] {
                    queueNow = next;
                    core->appendScreenSample(sample);
                });
            }
            frameIndex = std::llround(skipPause(double(frameIndex + 1) / kFps) * kFps);
            continue;
        }
        if (delivered(next)) {
            const MediaTime stamp = captureTime(next + jitter(bufferIndex++));
            const AudioSampleBuffer clicking =
                AudioSampleBuffer::fromInterleavedFloats(sound(audioFrames, true), 2, 48000, stamp);
            const AudioSampleBuffer silent =
                AudioSampleBuffer::fromInterleavedFloats(sound(audioFrames, false), 2, 48000, stamp);
            if (run.mixed) {
                queue.dispatch([&queueNow, next] { queueNow = next; });
                core->ingestMicSample(clicking);
            }
            queue.dispatch([&queueNow, next, core, buffer = run.mixed ? silent : clicking] {
                queueNow = next;
                core->appendSystemAudioSample(buffer);
            });
        }
        audioFrames = std::llround(skipPause(double(audioFrames + kBufferFrames) / 48000.0) * 48000);
    }
    QFuture<RecordingWriterCore::FinishOutcome> finishing = core->finish();
    finishing.waitForFinished();
    const RecordingWriterCore::FinishOutcome outcome = finishing.result();
    const qint64 peakGrowth = PeakMemory::bytes() - baseline;
    ASSERT_TRUE(outcome.writerCompleted) << outcome.forensics.toStdString();
    EXPECT_EQ(outcome.container, QLatin1String(run.lpcm ? "mov" : "mp4"));
    EXPECT_FALSE(outcome.micDroppedByWatchdog) << "a pause is no starving mix";
    // Before the fix a 20 minute pause took 941 MB at once.
    EXPECT_LT(peakGrowth, 32 * 1024 * 1024) << "the pause cost " << peakGrowth / 1024 << " kB";
    RecordProperty("peak_growth_kb", QString::number(peakGrowth / 1024).toStdString());

    const QString path = outcome.tempURL->toLocalFile();
    const MovieProbe movie = MovieProbe::of(path);
    EXPECT_EQ(movie.audioCodec, QLatin1String(run.lpcm ? "pcm_s16le" : "aac"));
    EXPECT_NEAR(movie.videoDuration, end, 0.2) << "the pause stays in the movie's time line";
    EXPECT_NEAR(movie.audioDuration, movie.videoDuration, 0.1);

    const FlashAndClick::Marks found = FlashAndClick::of(path);
    ASSERT_TRUE(found.read) << "ffmpeg plays the movie";
    ASSERT_EQ(found.flashes.size(), marks.size());
    ASSERT_EQ(found.clicks.size(), marks.size());
    double worst = 0;
    for (size_t i = 0; i < marks.size(); ++i) {
        // Relative to the first: MPEG-4 with AAC starts both tracks after the encoder's priming.
        // ffmpeg prints times of hours to six digits.
        EXPECT_NEAR(found.flashes[i] - found.flashes[0], marks[i] - marks[0], 0.005)
            << "the picture keeps its capture times";
        const double offset = found.clicks[i] - found.flashes[i] - run.soundLag;
        EXPECT_LE(std::fabs(offset), 0.020)
            << "at " << marks[i] << " s the sound is off by " << offset * 1000 << " ms";
        worst = std::max(worst, std::fabs(offset));
    }
    RecordProperty("worst_offset_ms", QString::number(worst * 1000, 'f', 2).toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Pauses, RecordingPauseTest,
    testing::Values(Case{"OneSecond", 1, false, false}, Case{"HalfAnHourMixed", 1800, true, false},
                    Case{"HalfAnHourLpcm", 1800, false, true}, Case{"TwoHours", 7200, false, false},
                    Case{"TwoHoursMixed", 7200, true, false},
                    // A known distance between sound and picture is kept as it was captured.
                    Case{"SoundLaterThanThePicture", 1, false, false, 0.1},
                    Case{"SoundEarlierThanThePictureMixed", 1, true, false, -0.1}),
    [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
