/*
 * Checks FFmpegMovieWriter end to end against files it really writes in a temporary folder. Each
 * test builds MovieWriterSettings for one WriterLadder rung, opens the writer with startWriting,
 * begins a session at a base time, then appends synthetic desktop frames and a sine tone. Each
 * test then finishes, cancels or copies the file. MovieProbe reads the result back to check
 * container, codecs, durations, decoded frame counts and size. Set-up failures are checked through
 * the writer's status, its error and that error's underlying domain, and through how
 * RecordingService classifies them.
 */
#include "Platform/FFmpegMovieWriter.h"
#include "Services/RecordingService.h"
#include "Services/RecordingWriterSettings.h"
#include "support/MovieProbe.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Frame size and rate shared by rungSettings, syntheticFrame and feed; kFps sets both the video
// time stamp step and how much audio feed adds per frame.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 30;

// A desktop-like picture that changes every frame: a window with text lines and a moving box.
QImage syntheticFrame(int index, int width = kWidth, int height = kHeight) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    QPainter painter(&image);
    painter.fillRect(20, 20, width - 40, height - 40, QColor(250, 250, 250));
    painter.setPen(Qt::black);
    for (int line = 0; line < 6; ++line) {
        painter.drawText(30, 45 + line * 20, QStringLiteral("line %1 frame %2").arg(line).arg(index));
    }
    // The red box moves 7 px per frame and wraps modulo width - 40, so consecutive frames differ;
    // at 320 px wide, frame 40 gives 280 % 280 = 0, back at the left edge.
    painter.fillRect((index * 7) % (width - 40), height / 2, 40, 40, QColor(200, 40, 40));
    return image;
}

// Builds interleaved stereo 440 Hz samples at 48 kHz and amplitude 0.3. The phase comes from the
// absolute frame number firstFrame + i, so consecutive chunks join without a jump. The time stamp
// is start plus firstFrame / 48000 s; for example, firstFrame 1024 stamps the chunk about 21.3 ms
// after start.
AudioSampleBuffer tone(qint64 firstFrame, int frames, MediaTime start) {
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const float value = 0.3f * float(std::sin(2.0 * M_PI * 440.0 * double(firstFrame + i) / 48000.0));
        samples[size_t(i) * 2] = value;
        samples[size_t(i) * 2 + 1] = value;
    }
    return AudioSampleBuffer::fromInterleavedFloats(samples, 2, 48000, start.plus(firstFrame, 48000));
}

// Container and video settings come from the rung, with a bitrate derived from the pixel count.
// Audio settings and the canonical source hint are set only when withAudio is true.
MovieWriterSettings rungSettings(WriterLadder::Rung rung, bool withAudio = true) {
    MovieWriterSettings settings;
    settings.container = WriterLadder::container(rung);
    settings.video = RecordingWriterSettings::videoSettings(
        rung, kWidth, kHeight, RecordingWriterSettings::bitrate(kWidth * kHeight), kFps);
    if (withAudio) {
        settings.audio = RecordingWriterSettings::audioSettings(rung);
        settings.audioSourceHint = AudioFormat::canonical();
    }
    return settings;
}

// Feeds seconds of frames and tone, interleaved as a capture would deliver them.
void feed(MovieWriter& writer, double seconds, MediaTime start, bool withAudio = true) {
    writer.startSession(start);
    // Seconds become a whole frame count: 2.0 gives 60 frames, 0.5 gives 15 and 3.5 gives 105.
    const int frames = int(seconds * kFps);
    qint64 audioFrames = 0;
    for (int i = 0; i < frames; ++i) {
        // Time stamps are in nanoseconds, i * 1e9 / 30; frame 1 sits 33333333 ns after start.
        const MediaTime pts = start.plus(qint64(i) * 1000000000 / kFps, 1000000000);
        // A fatal assertion in this void helper returns from feed only, so the calling test goes
        // on to its next step.
        ASSERT_TRUE(writer.appendVideo(syntheticFrame(i), pts))
            << writer.error()->localizedDescription.toStdString();
        // Keeps the audio level with the video in integer arithmetic: after frame i, 1024-frame
        // chunks are added until audioFrames / 48000 reaches (i + 1) / 30 s. For frame 0 that
        // needs 1600 samples, so two chunks (2048) go in.
        while (withAudio && audioFrames * kFps < qint64(i + 1) * 48000) {
            ASSERT_TRUE(writer.appendAudio(tone(audioFrames, 1024, start)));
            audioFrames += 1024;
        }
    }
}

// Each test gets its own temporary folder. The session starts at 1234.5 s, so the durations
// checked below only hold if the written times are counted from the session start.
class FFmpegMovieWriterTest : public testing::Test {
protected:
    QString pathFor(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
    const MediaTime start = MediaTime::fromSeconds(1234.5);
};

// What the probe should report for a rung: a substring of the demuxer's format name, plus the
// video and audio codec names.
struct RungCase {
    WriterLadder::Rung rung;
    const char* format;
    const char* videoCodec;
    const char* audioCodec;
};

class FFmpegMovieWriterRungTest : public FFmpegMovieWriterTest,
                                  public testing::WithParamInterface<RungCase> {};

TEST_P(FFmpegMovieWriterRungTest, WritesTwoSecondsThatProbeAsTheRungsCodecsAndContainer) {
    const RungCase& c = GetParam();
    const QString path = pathFor(QStringLiteral("movie.") + WriterLadder::container(c.rung));
    FFmpegMovieWriter writer(path, rungSettings(c.rung));
    ASSERT_TRUE(writer.startWriting()) << writer.error()->localizedDescription.toStdString();
    feed(writer, 2.0, start);
    ASSERT_TRUE(writer.finishWriting()) << writer.error()->localizedDescription.toStdString();
    EXPECT_EQ(writer.status(), MovieWriter::Status::completed);

    const MovieProbe result = MovieProbe::of(path, true);
    // Matched with contains because FFmpeg names the MOV/MP4 demuxer with a comma-separated list
    // of formats.
    EXPECT_TRUE(result.formatName.contains(QLatin1String(c.format))) << result.formatName.toStdString();
    EXPECT_EQ(result.videoCodec, QLatin1String(c.videoCodec));
    EXPECT_EQ(result.audioCodec, QLatin1String(c.audioCodec));
    EXPECT_EQ(result.audioSampleRate, 48000);
    EXPECT_EQ(result.audioChannels, 2);
    EXPECT_NEAR(result.duration, 2.0, 0.15);
    // 2 s at 30 fps must decode to exactly 60 frames.
    EXPECT_EQ(result.decodedFrames, 2 * kFps);
    // HEVC in MOV is expected to carry the hvc1 tag.
    if (c.rung == WriterLadder::Rung::hevcAACMOV) {
        EXPECT_EQ(result.videoTag, QStringLiteral("hvc1"));
    }
}

// Each listed rung needs only software encoders; the VAAPI rung is tried separately in the set-up
// error test.
INSTANTIATE_TEST_SUITE_P(
    Rungs, FFmpegMovieWriterRungTest,
    testing::Values(RungCase{WriterLadder::Rung::softwareH264AACMP4, "mp4", "h264", "aac"},
                    RungCase{WriterLadder::Rung::softwareH264LPCMMOV, "mov", "h264", "pcm_s16le"},
                    RungCase{WriterLadder::Rung::hevcAACMOV, "mov", "hevc", "aac"},
                    RungCase{WriterLadder::Rung::proResLPCMMOV, "mov", "prores", "pcm_s16le"}));

TEST_F(FFmpegMovieWriterTest, EncodersThatCannotBeSetUpAreSetUpErrorsNotMalfunctions)
{
    // A missing encoder, a missing VAAPI device or refused options mean "try the next rung"; only
    // an encoder failing while it encodes is a malfunction the user hears about as such.
    MovieWriterSettings missing = rungSettings(WriterLadder::Rung::softwareH264AACMP4);
    // Replaces the encoder list with a single entry whose name FFmpeg does not know.
    missing.video.encoders = {{QStringLiteral("no_such_encoder"), false, {}}};
    MovieWriterSettings refusing = rungSettings(WriterLadder::Rung::softwareH264AACMP4);
    // Adds an unknown option to the first encoder; the expected message shows that encoder is
    // libx264.
    refusing.video.encoders.first().options.insert(QStringLiteral("no_such_option"), QStringLiteral("1"));
    const struct {
        const char* name;
        MovieWriterSettings settings;
        const char* description;
    } cases[] = {
        {"missing", missing, "no encoder no_such_encoder"},
        {"refusing", refusing, "libx264 refused the option no_such_option"},
        {"hardware", rungSettings(WriterLadder::Rung::hardwareH264AACMP4), "VAAPI"},
    };
    for (const auto& c : cases) {
        FFmpegMovieWriter writer(pathFor(QStringLiteral("%1.mp4").arg(QLatin1String(c.name))), c.settings);
        // The hardware case opens only where a VAAPI device exists; there it is skipped after the
        // name check.
        if (writer.startWriting()) {
            EXPECT_STREQ(c.name, "hardware") << "only a machine with VAAPI opens this one";
            continue;
        }
        // Every set-up failure must leave status failed and wrap its cause: writerDomain outside,
        // encoderSetupDomain underneath.
        EXPECT_EQ(writer.status(), MovieWriter::Status::failed) << c.name;
        ASSERT_TRUE(writer.error()) << c.name;
        EXPECT_EQ(writer.error()->domain, WriterError::writerDomain) << c.name;
        EXPECT_TRUE(writer.error()->localizedDescription.contains(QLatin1String(c.description)))
            << writer.error()->localizedDescription.toStdString();
        ASSERT_TRUE(writer.error()->underlying) << c.name;
        EXPECT_EQ(writer.error()->underlying->domain, WriterError::encoderSetupDomain) << c.name;
        // An encoder-setup error must not count as a malfunction, and its user-facing detail must
        // not say the encoder stopped.
        EXPECT_FALSE(RecordingService::isEncoderMalfunction(writer.error())) << c.name;
        EXPECT_FALSE(
            RecordingService::userFacingFailureDetail(writer.error())->contains(QStringLiteral("stopped")));
    }
}

TEST_F(FFmpegMovieWriterTest, MissingAudioEncoderLeavesAMovieWithoutSound)
{
    // Only the audio encoder name is broken; startWriting still succeeds and the writer drops its
    // audio input.
    MovieWriterSettings settings = rungSettings(WriterLadder::Rung::softwareH264AACMP4);
    settings.audio->encoder = QStringLiteral("no_such_audio_encoder");
    const QString path = pathFor(QStringLiteral("silent.mp4"));
    FFmpegMovieWriter writer(path, settings);
    ASSERT_TRUE(writer.startWriting());
    EXPECT_FALSE(writer.hasAudioInput());
    // Fed without audio, since hasAudioInput is false; the probe then finds an h264 stream and no
    // audio codec.
    feed(writer, 0.5, start, false);
    ASSERT_TRUE(writer.finishWriting());
    const MovieProbe result = MovieProbe::of(path, true);
    EXPECT_EQ(result.videoCodec, QStringLiteral("h264"));
    EXPECT_TRUE(result.audioCodec.isEmpty());
}

TEST_F(FFmpegMovieWriterTest, AudioStaysAtItsTimeStampsWhenItsClockDriftsOrOverlaps)
{
    // 10 s of capture. A device running 0.1 % slow delivers 10 ms too few samples, one running
    // fast 10 ms too many; one whose second half claims to start 100 ms early overlaps the first
    // half. The audio must end where its time stamps say.
    const struct {
        const char* name;
        double samplesPerSecond;
        double secondHalfShift;
    } cases[] = {
        {"slow", 48000 * 0.999, 0.0},
        {"fast", 48000 * 1.001, 0.0},
        {"overlap", 48000, -0.1},
    };
    for (const auto& c : cases) {
        const QString path = pathFor(QStringLiteral("%1.mov").arg(QLatin1String(c.name)));
        FFmpegMovieWriter writer(path, rungSettings(WriterLadder::Rung::softwareH264LPCMMOV));
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(start);
        ASSERT_TRUE(writer.appendVideo(syntheticFrame(0), start));
        const int buffer = 480;
        // Total samples the device delivers in 10 s: slow 47952 * 10 = 479520, fast 480480,
        // overlap 480000.
        const qint64 total = qint64(std::llround(c.samplesPerSecond * 10));
        double end = 0;
        // Chunks of 480 samples; the loop stops before a partial chunk, so slow gives 999 chunks
        // and fast 1001.
        for (qint64 frame = 0; frame + buffer <= total; frame += buffer) {
            // Time stamps follow the device's own clock, so a slow device stamps sample 479040 at
            // 479040 / 47952 ≈ 9.99 s.
            double seconds = double(frame) / c.samplesPerSecond;
            // In the overlap case, every chunk from sample 240000 on is stamped 100 ms earlier.
            if (frame >= total / 2) {
                seconds += c.secondHalfShift;
            }
            AudioSampleBuffer chunk = tone(frame, buffer, start);
            // Replaces the time stamp that tone computed at the nominal 48 kHz.
            chunk.pts = start.plus(qint64(seconds * 1e9), 1000000000);
            ASSERT_TRUE(writer.appendAudio(chunk));
            // End of the last chunk by its stamp: slow gives 9.99 + 0.01 = 10.0 s, and overlap
            // gives 9.99 - 0.1 + 0.01 = 9.9 s.
            end = seconds + buffer / c.samplesPerSecond;
        }
        // A last video frame at 10 s keeps the movie at least as long as the audio.
        ASSERT_TRUE(writer.appendVideo(syntheticFrame(1), start.plus(10, 1)));
        ASSERT_TRUE(writer.finishWriting());
        EXPECT_NEAR(end, 10.0 + c.secondHalfShift, 0.001) << c.name;
        // The 6 ms tolerance separates stamp timing from sample counting. Slow audio counted at 48
        // kHz would last 9.99 s, fast audio 10.01 s, and overlapping audio 10.0 s instead of 9.9
        // s.
        EXPECT_NEAR(MovieProbe::of(path).audioDuration, end, 0.006) << c.name;
    }
}

TEST_F(FFmpegMovieWriterTest, MovieCutShortPlaysUpToItsLastFragment) {
    const QString path = pathFor(QStringLiteral("cut.mp4"));
    {
        FFmpegMovieWriter writer(path, rungSettings(WriterLadder::Rung::softwareH264AACMP4));
        ASSERT_TRUE(writer.startWriting());
        feed(writer, 3.5, start);
        // As if the process died: no trailer, no index at the end.
        writer.cancelWriting();
    }
    const MovieProbe result = MovieProbe::of(path, true);
    EXPECT_EQ(result.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(result.audioCodec, QStringLiteral("aac"));
    // Of the 3.5 s fed, the test requires at least 2 s of frames to survive without a trailer.
    EXPECT_GE(result.decodedFrames, 2 * kFps);
    EXPECT_GE(result.duration, 2.0);
}

TEST_F(FFmpegMovieWriterTest, AProcessKilledAHalfSecondInLeavesAPlayableFirstFragment)
{
    // What a kill leaves is what the writer had written so far: a copy taken while it is still
    // open stands for it. Fragments after the first close about a second apart.
    const struct {
        const char* name;
        bool withAudio;
    } rows[] = {{"with sound", true}, {"without sound", false}};
    for (const auto& row : rows) {
        const QString path = pathFor(QStringLiteral("live %1.mp4").arg(row.name));
        FFmpegMovieWriter writer(path, rungSettings(WriterLadder::Rung::softwareH264AACMP4, row.withAudio));
        ASSERT_TRUE(writer.startWriting());
        // Only 0.5 s (15 frames) is written before the copy, so the first fragment must already be
        // readable while the writer is open.
        feed(writer, 0.5, start, row.withAudio);
        const QString left = pathFor(QStringLiteral("left %1.mp4").arg(row.name));
        ASSERT_TRUE(QFile::copy(path, left));
        const MovieProbe movie = MovieProbe::of(left, true);
        EXPECT_EQ(movie.videoCodec, QStringLiteral("h264")) << row.name;
        EXPECT_GE(movie.decodedFrames, 1) << row.name;
        // The writer is cancelled only after the copy has been probed.
        writer.cancelWriting();
    }
}

TEST_F(FFmpegMovieWriterTest, AudioArrivingLateIsPrecededBySilenceAndResampled) {
    const QString path = pathFor(QStringLiteral("late.mov"));
    FFmpegMovieWriter writer(path, rungSettings(WriterLadder::Rung::softwareH264LPCMMOV));
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(start);
    for (int i = 0; i < kFps; ++i) {
        // Millisecond stamps truncate: frame 1 is at 33 ms and frame 29 at 966 ms.
        ASSERT_TRUE(writer.appendVideo(syntheticFrame(i), start.plus(qint64(i) * 1000 / kFps, 1000)));
    }
    // 44.1 kHz int16 mono audio starting half a second in.
    AudioSampleBuffer buffer;
    // 22050 mono int16 frames at 44.1 kHz make 0.5 s of audio, and 2 bytes each give 44100 bytes
    // of constant data.
    buffer.format = {AudioFormat::SampleFormat::int16, 44100, 1, true};
    buffer.frameCount = 22050;
    buffer.pts = start.plus(500, 1000);
    buffer.data = QByteArray(22050 * 2, '\x10');
    ASSERT_TRUE(writer.appendAudio(buffer));
    ASSERT_TRUE(writer.finishWriting());
    // Expected 1.0 s: 0.5 s of leading silence up to the 500 ms stamp, plus the 0.5 s buffer after
    // conversion to the rung's audio format.
    EXPECT_NEAR(MovieProbe::of(path).audioDuration, 1.0, 0.05);
}

TEST_F(FFmpegMovieWriterTest, OddFrameSizeIsCroppedToEvenAndOtherSizesAreScaled) {
    const QString path = pathFor(QStringLiteral("odd.mp4"));
    MovieWriterSettings settings = rungSettings(WriterLadder::Rung::softwareH264AACMP4, false);
    // An odd 321x241 size is expected to be cropped to 320x240.
    settings.video.width = 321;
    settings.video.height = 241;
    FFmpegMovieWriter writer(path, settings);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(start);
    EXPECT_TRUE(writer.appendVideo(syntheticFrame(0, 321, 241), start));
    // A 640x480 frame is accepted and scaled to the output size.
    EXPECT_TRUE(writer.appendVideo(syntheticFrame(1, 640, 480), start.plus(1, 30)));
    // A frame stamped before the session is refused without failing the writer.
    EXPECT_FALSE(writer.appendVideo(syntheticFrame(2), start.plus(-1, 30)));
    // Refusing the early frame leaves the writer in the writing state.
    EXPECT_EQ(writer.status(), MovieWriter::Status::writing);
    ASSERT_TRUE(writer.finishWriting());
    const MovieProbe result = MovieProbe::of(path);
    EXPECT_EQ(QSize(result.width, result.height), QSize(320, 240));
}

// The parent folders do not exist, so opening the output fails inside startWriting with ENOENT as
// the underlying POSIX error.
TEST_F(FFmpegMovieWriterTest, UnwritableFolderFailsAtSetUpWithThePosixCause) {
    FFmpegMovieWriter writer(pathFor(QStringLiteral("missing/folder/movie.mp4")),
                             rungSettings(WriterLadder::Rung::softwareH264AACMP4));
    EXPECT_FALSE(writer.startWriting());
    ASSERT_TRUE(writer.error());
    ASSERT_TRUE(writer.error()->underlying);
    EXPECT_EQ(writer.error()->underlying->domain, WriterError::posixDomain);
    EXPECT_EQ(writer.error()->underlying->code, ENOENT);
}

} // namespace
