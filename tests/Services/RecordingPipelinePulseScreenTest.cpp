// Real recordings of the test display with the test sound server: the X11 screen stream, the
// output's monitor, the microphone and the FFmpeg writer, probed with ffprobe.
#include "Platform/DisplayServer.h"
#include "Platform/FFmpegMovieWriter.h"
#include "Services/DiagnosticLog.h"
#include "support/MovieProbe.h"
#include "support/PulseServer.h"
#include "support/RecordingRig.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The loudness of the movie's sound in dB; -91 for digital silence.
double meanVolume(const QString& path)
{
    // Runs ffmpeg's volumedetect filter over the audio streams (0:a), decoding into the null
    // muxer, then reads the mean_volume report that ffmpeg prints on stderr.
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-hide_banner"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                   QStringLiteral("0:a"), QStringLiteral("-af"), QStringLiteral("volumedetect"),
                   QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    // A run over 30 s records a failure, but whatever was read is still parsed.
    EXPECT_TRUE(process.waitForFinished(30000));
    const QString output = QString::fromUtf8(process.readAllStandardError());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("mean_volume: (\\S+) dB")).match(output);
    // Returns -999 when no report is found, for example with no audio stream. This is far below
    // the -91 of silence, so a caller's loudness check fails.
    return match.hasMatch() ? match.captured(1).toDouble() : -999;
}

// Fixture giving each test a temporary directory, the first monitor's id, and two sine sources
// loaded into the test sound server while the test runs.
class RecordingPipelineTest : public testing::Test {
protected:
    void SetUp() override
    {
        // value(0) yields a default-constructed monitor when the list is empty, so the id falls
        // back rather than throwing.
        monitorID = DisplayServer::standard().monitors().value(0).id;
        // Tones into the output and into the microphone, so both are heard.
        speakersTone = PulseServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                                           QStringLiteral("sink=speakers"), QStringLiteral("frequency=440")});
        // Different frequencies, 440 Hz on the output and 1000 Hz into mic_feed, keep the two
        // sources distinct tones.
        microphoneTone =
            PulseServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                                QStringLiteral("sink=mic_feed"), QStringLiteral("frequency=1000")});
    }
    void TearDown() override
    {
        // Unloads both tones even after a failed test, using the module ids pactl returned in
        // SetUp, so the next test's server starts without them.
        PulseServer::removeModule(speakersTone);
        PulseServer::removeModule(microphoneTone);
    }

    QTemporaryDir dir;
    quint32 monitorID = 0;
    QString speakersTone;
    QString microphoneTone;
};

TEST_F(RecordingPipelineTest, ThreeSecondsOfTheScreenWithBothSoundsMakeAnH264AndAacMp4)
{
    RecordingRig rig(dir.path());
    RecordingRig::Options options;
    options.stream = {monitorID, std::nullopt, true, 30};
    options.microphone = true;
    // start() returns nullopt on success and the error otherwise; comparing with nullopt prints
    // that error when it fails.
    ASSERT_EQ(rig.start(options), std::nullopt);
    QTest::qWait(3000);
    const RecordingWriterCore::FinishOutcome outcome = rig.stop();
    ASSERT_TRUE(outcome.writerCompleted) << outcome.forensics.toStdString();
    // attempt counts writer rungs from 0. A value of 0 or 1 accepts either the hardware rung or
    // the first fallback.
    EXPECT_LE(outcome.attempt, 1) << "hardware H.264 where there is VAAPI, else software";
    EXPECT_FALSE(outcome.micDroppedByWatchdog) << outcome.forensics.toStdString();

    const MovieProbe movie = MovieProbe::of(outcome.tempURL->toLocalFile());
    EXPECT_TRUE(movie.formatName.contains(QStringLiteral("mp4")));
    EXPECT_EQ(movie.videoCodec, QStringLiteral("h264"));
    // No region was given, so the movie has the test display's full 1920 x 1080.
    EXPECT_EQ(movie.width, 1920);
    EXPECT_EQ(movie.height, 1080);
    // Three seconds of waiting, with 0.35 s allowed for start and stop latency.
    EXPECT_NEAR(movie.videoDuration, 3.0, 0.35);
    EXPECT_EQ(movie.audioCodec, QStringLiteral("aac"));
    EXPECT_EQ(movie.audioSampleRate, 48000);
    EXPECT_EQ(movie.audioChannels, 2);
    EXPECT_NEAR(movie.audioDuration, movie.videoDuration, 0.35);
    // -40 dB is far above both the -91 of silence and the -999 failure value, so only audible
    // tones pass.
    EXPECT_GT(meanVolume(outcome.tempURL->toLocalFile()), -40.0) << "the tones are in the movie";
}

TEST_F(RecordingPipelineTest, SimulatedEncoderFailuresEndInProResWithLpcmInAMov)
{
    // An empty value still counts as set, which fakeEncoderFailRequested() is asserted to report.
    qputenv("QUIL_FAKE_ENCODER_FAIL", "");
    RecordingRig rig(dir.path());
    RecordingRig::Options options;
    options.stream = {monitorID, QRect(100, 100, 640, 360), false, 30};
    options.fakeEncoderFail = RecordingWriterCore::Config::fakeEncoderFailRequested();
    ASSERT_TRUE(options.fakeEncoderFail) << "set, even when empty";
    ASSERT_EQ(rig.start(options), std::nullopt);
    QTest::qWait(1500);
    const RecordingWriterCore::FinishOutcome outcome = rig.stop();
    ASSERT_TRUE(outcome.writerCompleted) << outcome.forensics.toStdString();
    // Attempt 4 is reached after a simulated failure on every earlier rung that started; it writes
    // ProRes video and 16-bit PCM into a .mov.
    EXPECT_EQ(outcome.attempt, 4);
    EXPECT_TRUE(outcome.tempURL->toLocalFile().endsWith(QStringLiteral("Rig.tmp.mov")));
    const MovieProbe movie = MovieProbe::of(outcome.tempURL->toLocalFile());
    EXPECT_TRUE(movie.formatName.contains(QStringLiteral("mov")));
    EXPECT_EQ(movie.videoCodec, QStringLiteral("prores"));
    EXPECT_EQ(movie.width, 640);
    EXPECT_EQ(movie.audioCodec, QStringLiteral("pcm_s16le"));
    // Only the temporary .mov is left in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Rig.tmp.mov")});

    QCoreApplication::processEvents();
    QStringList lines;
    // Keeps only the simulated-failure and recreation lines, in log order, for comparison with the
    // expected sequence.
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        if (entry.msg.contains(QStringLiteral("QUIL_FAKE")) ||
            entry.msg.contains(QStringLiteral("recreating"))) {
            lines << entry.msg;
        }
    }
    // Without a VAAPI device the hardware rung fails at set-up, before any frame.
    MovieWriterSettings hardware;
    hardware.video = RecordingWriterSettings::videoSettings(WriterLadder::Rung::hardwareH264AACMP4, 640, 360,
                                                            RecordingWriterSettings::bitrate(640 * 360), 30);
    // A real writer set up on the hardware rung decides where the expected sequence starts. If it
    // sets up, attempt 0 runs and fails by simulation; if not, the first simulated failure is on
    // attempt 1.
    FFmpegMovieWriter probe(dir.filePath(QStringLiteral("probe.mp4")), hardware);
    const bool hardwareSetUp = probe.startWriting();
    probe.cancelWriting();
    QStringList expected;
    // Each attempt from the first that sets up through 3 logs one simulated failure, then a
    // recreation at attempt+1 with that rung's label. Without hardware this gives failures on 1, 2
    // and 3 and recreations on 2, 3 and 4: six lines.
    for (int attempt = hardwareSetUp ? 0 : 1; attempt < 4; ++attempt) {
        expected << QString::fromUtf8(
                        "recording: QUIL_FAKE_ENCODER_FAIL \u2014 simulating screen-append failure on "
                        "attempt %1")
                        .arg(attempt)
                 << QStringLiteral("recording: recreating the writer on attempt %1 (%2)")
                        .arg(attempt + 1)
                        .arg(WriterLadder::humanLabel(*WriterLadder::rungFromRaw(attempt + 1)));
    }
    EXPECT_EQ(lines, expected);
    // The last recreation is checked by its literal label, pinning rung 4 as the ProRes fallback.
    EXPECT_EQ(
        lines.last(),
        QStringLiteral("recording: recreating the writer on attempt 4 (ProRes 422 Proxy + LPCM in .mov)"));
}

// Records 1.5 s, pauses for 2 s, then records 1.5 s more, giving 5 s of time line because the
// pause stays in it.
TEST_F(RecordingPipelineTest, AfterAPauseTheMixedSoundEndsWithThePicture)
{
    RecordingRig rig(dir.path());
    RecordingRig::Options options;
    options.stream = {monitorID, QRect(0, 0, 640, 360), true, 30};
    options.microphone = true;
    ASSERT_EQ(rig.start(options), std::nullopt);
    QTest::qWait(1500);
    rig.setPaused(true);
    QTest::qWait(2000);
    rig.setPaused(false);
    QTest::qWait(1500);
    const RecordingWriterCore::FinishOutcome outcome = rig.stop();
    ASSERT_TRUE(outcome.writerCompleted) << outcome.forensics.toStdString();
    const MovieProbe movie = MovieProbe::of(outcome.tempURL->toLocalFile());
    EXPECT_NEAR(movie.videoDuration, 5.0, 0.4) << "the pause stays in the movie's time line";
    // Sound must end within 50 ms of the picture, much tighter than the 0.4 s allowed on video
    // length.
    EXPECT_NEAR(movie.audioDuration, movie.videoDuration, 0.050) << outcome.forensics.toStdString();
}

} // namespace
