// The movie writer core driven sample by sample on its writer queue, with fake writers.
#include "Platform/FakeMovieWriter.h"
#include "Services/DiagnosticLog.h"
#include "Services/RecordingAudioGraph.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using Config = RecordingWriterCore::Config;
using Outcome = RecordingWriterCore::FinishOutcome;

// Every test time is offset by 100 s, so at(0.1) is 100.1 s. Assertions therefore compare against
// at(), never against raw seconds.
MediaTime at(double seconds)
{
    return MediaTime::fromSeconds(100.0 + seconds);
}

// RGB32 is the format whose enum value, 4, the first-frame log lines below expect as pixfmt.
QImage picture(QSize size = QSize(320, 240), QColor color = Qt::darkCyan)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The status defaults to complete. A test below passes no status and expects it to count as
// complete.
ScreenSample frame(double seconds, std::optional<ScreenFrameStatus> status = ScreenFrameStatus::complete,
                   QImage image = picture())
{
    return {std::move(image), at(seconds), status};
}

// An idle sample carries no image; once a picture has been appended, the core repeats it at this
// time.
ScreenSample idle(double seconds)
{
    return {QImage(), at(seconds), ScreenFrameStatus::idle};
}

// The default is 480 stereo frames at 48 kHz, which is 10 ms, with every sample equal to value.
// This is why a level or mix can be read from the first float.
AudioSampleBuffer audio(double seconds, int frames = 480, float value = 0.25f)
{
    return AudioSampleBuffer::fromInterleavedFloats(std::vector<float>(size_t(frames) * 2, value), 2, 48000,
                                                    at(seconds));
}

// The diagnostic log's lines so far, "LEVEL message".
QStringList logLines()
{
    // Pending events on this thread are handled before the snapshot is read.
    QCoreApplication::processEvents();
    QStringList lines;
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        lines << entry.level + QLatin1Char(' ') + entry.msg;
    }
    return lines;
}

QStringList linesContaining(const QString& text)
{
    return logLines().filter(text);
}

// Splits "key=value key=value" forensics into a map. A token without '=' has index -1, so both its
// key and its value become the whole token. A value containing a space would be split apart.
QMap<QString, QString> pairs(const QString& forensics)
{
    QMap<QString, QString> result;
    for (const QString& pair : forensics.split(QLatin1Char(' '))) {
        const qsizetype equals = pair.indexOf(QLatin1Char('='));
        result.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return result;
}

class RecordingWriterCoreFlowTest : public testing::Test {
protected:
    // Both paths live in the per-test temporary directory. The ladder later changes the extension
    // to mov for lower rungs.
    Config baseConfig() const
    {
        Config config;
        config.tempURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.tmp.mp4")));
        config.finalURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.mp4")));
        config.pixelWidth = 320;
        config.pixelHeight = 240;
        config.bitrate = 1000000;
        config.fps = 30;
        config.wantsSystemAudio = true;
        return config;
    }

    void make(const Config& config)
    {
        // The factory is called once per ladder rung. prepare receives the count of writers made
        // so far, so index 0 is attempt 0. The core owns each writer, and writers keeps only raw
        // pointers for inspection.
        MovieWriter::Factory factory = [this](const QString& path, const MovieWriterSettings& settings) {
            auto writer = std::make_unique<FakeMovieWriter>(path, settings);
            if (prepare) {
                prepare(*writer, int(writers.size()));
            }
            writers.push_back(writer.get());
            return std::unique_ptr<MovieWriter>(std::move(writer));
        };
        // The uptime clock reads the fixture field in nanoseconds, so tests set uptime to drive
        // the level throttle and the mix watchdog.
        core = RecordingWriterCore::create(queue, config, factory, [this] { return uptime; });
        core->onFatalWriterFailure = [this] { ++fatal; };
        core->onMaxDurationReached = [this] { ++maxDuration; };
        core->onGraphBypassed = [this] { ++bypassed; };
        core->onAnalyticsEvent = [this](const QString& name, const QVariantMap& properties) {
            events.push_back({name, properties});
        };
    }

    // Dispatching and then syncing makes each sample fully handled on the writer queue before the
    // next assertion.
    void run(const std::function<void()>& work)
    {
        queue.dispatch(work);
        queue.sync();
    }
    void screen(const ScreenSample& sample)
    {
        // The lambda captures sample by reference, which only works because run waits for it.
        run([&] { core->appendScreenSample(sample); });
    }
    void system(const AudioSampleBuffer& buffer)
    {
        run([&] { core->appendSystemAudioSample(buffer); });
    }
    // Blocks this thread until the writer queue has produced the outcome.
    Outcome finish()
    {
        QFuture<Outcome> future = core->finish();
        future.waitForFinished();
        return future.result();
    }
    // The newest rung's writer; at least one writer must have been made.
    FakeMovieWriter& writer() { return *writers.back(); }
    // Names are sorted, so lists compare in a stable order.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
    QList<QVariantMap> eventsNamed(const QString& name) const
    {
        QList<QVariantMap> found;
        for (const auto& [eventName, properties] : events) {
            if (eventName == name) {
                found << properties;
            }
        }
        return found;
    }

    QTemporaryDir dir;
    SerialQueue queue{QStringLiteral("test.recording.writer")};
    std::function<void(FakeMovieWriter&, int index)> prepare;
    std::vector<FakeMovieWriter*> writers;
    // Starts at 1 s in nanoseconds; the mix watchdog tests count their two seconds from this
    // value.
    quint64 uptime = 1000000000;
    int fatal = 0;
    int maxDuration = 0;
    int bypassed = 0;
    std::vector<std::pair<QString, QVariantMap>> events;
    // A shared pointer, so the last test can drop the core while its work is still queued.
    std::shared_ptr<RecordingWriterCore> core;
};

// MARK: Screen frames

TEST_F(RecordingWriterCoreFlowTest, FramesFollowTheirStatusPauseAndTimeOrder)
{
    // Trace against the expected counts. Idle at 0.0 (nothing to repeat yet) and the started frame
    // at 0.4 are the 2 imageless drops. Idle 0.2, blank 0.3 and idle 0.8 are the 3 repeats. The
    // duplicate 0.3 and the pre-session 0.05 are the 2 dropped PTS. Paused samples count nowhere.
    // The video span is 0.8 - 0.1 = 0.70 s.
    make(baseConfig());
    const QImage first = picture(QSize(320, 240), Qt::red);
    const QImage second = picture(QSize(320, 240), Qt::blue);
    const struct {
        ScreenSample sample;
        bool paused;
    } steps[] = {
        {idle(0.0), false},                                        // nothing to repeat yet
        {frame(0.1, ScreenFrameStatus::complete, first), false},   // appended, starts the session
        {idle(0.2), false},                                        // repeats the red picture
        {frame(0.3, ScreenFrameStatus::blank, QImage()), false},   // repeats it too
        {frame(0.4, ScreenFrameStatus::started, second), false},   // dropped, counted
        {frame(0.3, ScreenFrameStatus::complete, second), false},  // same time as the last: dropped
        {frame(0.5, ScreenFrameStatus::complete, second), true},   // paused: dropped, uncounted
        {idle(0.6), true},                                         // paused
        {frame(0.7, std::nullopt, second), false},                 // no status: a complete frame
        {frame(0.05, ScreenFrameStatus::complete, second), false}, // before the session start
        {idle(0.8), false},                                        // repeats the blue picture
    };
    for (const auto& step : steps) {
        // Pause is set from this thread before each sample is queued, so the sample sees that
        // state.
        core->setPaused(step.paused);
        screen(step.sample);
    }
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writer().videoTimes(), (QList<MediaTime>{at(0.1), at(0.2), at(0.3), at(0.7), at(0.8)}));
    // Equal cache keys show that a repeat hands the writer the same QImage rather than a new
    // picture.
    EXPECT_EQ(writer().videoImageKeys()[1], first.cacheKey()) << "a repeat shares the picture";
    EXPECT_EQ(writer().videoImageKeys()[4], second.cacheKey());
    EXPECT_EQ(writer().sessionStart(), at(0.1));

    const auto forensics = pairs(finish().forensics);
    EXPECT_EQ(forensics[QStringLiteral("idleDup")], QStringLiteral("3"));
    EXPECT_EQ(forensics[QStringLiteral("imagelessDrop")], QStringLiteral("2"));
    EXPECT_EQ(forensics[QStringLiteral("droppedVideoPTS")], QStringLiteral("2"));
    EXPECT_EQ(forensics[QStringLiteral("videoSpanSec")], QStringLiteral("0.70"));
}

// The frame is 1512 wide while the writer is 1510. The mismatch is reported once, as an event and
// a log line, and every frame is still appended.
TEST_F(RecordingWriterCoreFlowTest, FirstFrameOfAnotherSizeIsReportedOnceAndStillAppended)
{
    Config config = baseConfig();
    config.pixelWidth = 1510;
    config.pixelHeight = 982;
    make(config);
    screen(frame(0.0, ScreenFrameStatus::complete, picture(QSize(1512, 982))));
    screen(frame(0.1, ScreenFrameStatus::complete, picture(QSize(1512, 982))));
    EXPECT_EQ(writer().videoTimes().size(), 2);
    const QList<QVariantMap> mismatches = eventsNamed(QStringLiteral("recording_dimension_mismatch"));
    ASSERT_EQ(mismatches.size(), 1);
    EXPECT_EQ(mismatches[0], (QVariantMap{{QStringLiteral("frame_w"), 1512},
                                          {QStringLiteral("frame_h"), 982},
                                          {QStringLiteral("writer_w"), 1510},
                                          {QStringLiteral("writer_h"), 982},
                                          {QStringLiteral("pixel_format"), int(QImage::Format_RGB32)}}));
    EXPECT_EQ(
        linesContaining(QStringLiteral("first-frame dims 1512x982 != writer 1510x982 (pixfmt=4)")).size(), 1);
    EXPECT_EQ(linesContaining(QStringLiteral("INFO recording: first frame 1512x982 pixfmt=4")).size(), 1);
}

TEST_F(RecordingWriterCoreFlowTest, MaximumDurationAndMissingSystemAudioAreSignalledOnce)
{
    Config config = baseConfig();
    config.maxDurationSeconds = 30;
    make(config);
    // The 3.1 s frame passes 3 s with no system audio while wantsSystemAudio is set; that triggers
    // the single warning checked below.
    for (const double seconds : {0.0, 2.9, 3.1, 29.9}) {
        screen(frame(seconds));
    }
    EXPECT_EQ(maxDuration, 0);
    // The session began at 0.0, so this frame reaches the 30 s maximum. The 31 s frame does not
    // signal again.
    screen(frame(30.0));
    screen(frame(31.0));
    EXPECT_EQ(maxDuration, 1);
    EXPECT_EQ(linesContaining(
                  QStringLiteral("WARN recording: no system-audio buffers from the OS 3s into the session"))
                  .size(),
              1);
    EXPECT_EQ(writer().videoTimes().size(), 6) << "the recording goes on until its owner stops it";
}

TEST_F(RecordingWriterCoreFlowTest, PausedTimeDoesNotCountTowardTheMaximumLength)
{
    // Maximum 30 s; 5 s recorded, then a 45 s pause (frames keep arriving and are dropped), then
    // recording again until the recorded time reaches 30 s.
    Config config = baseConfig();
    config.maxDurationSeconds = 30;
    make(config);
    // Frames arrive every 0.5 s; only frames handled while unpaused add recorded time.
    for (double seconds = 0; seconds <= 5.0; seconds += 0.5) {
        screen(frame(seconds));
    }
    core->setPaused(true);
    for (double seconds = 5.5; seconds < 50.0; seconds += 0.5) {
        screen(frame(seconds));
    }
    core->setPaused(false);
    for (double seconds = 50.0; seconds < 74.5; seconds += 0.5) {
        screen(frame(seconds));
    }
    EXPECT_EQ(maxDuration, 0) << "29.5 s recorded";
    screen(frame(75.0));
    EXPECT_EQ(maxDuration, 1);

    // A pause and resume between two frames, too short to drop one, still leaves its span out.
    config.tempURL = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Short pause.tmp.mp4")));
    // A new core with another temp name, so it does not meet the first core's file. The
    // maxDuration counter carries over, which is why the expectations start at 1.
    make(config);
    screen(frame(0.0));
    core->setPaused(true);
    core->setPaused(false);
    screen(frame(40.0));
    EXPECT_EQ(maxDuration, 1) << "no new call";
    // At 69 the maximum is not yet reached and at 70 it is, so the span before the resumed frame
    // at 40 is left out even though no frame was dropped.
    screen(frame(69.0));
    EXPECT_EQ(maxDuration, 1) << "29 s recorded";
    screen(frame(70.0));
    EXPECT_EQ(maxDuration, 2);
}

// MARK: Ladder

TEST_F(RecordingWriterCoreFlowTest, SimulatedEncoderFailuresWalkDownToProResWithLPCMInAMovie)
{
    Config config = baseConfig();
    // With fakeEncoderFail, each of the first four rungs fails its first screen append. Frames 0.0
    // to 0.3 are each lost on one rung, and the 0.4 frame is the first on rung 4, the fifth
    // writer.
    config.fakeEncoderFail = true;
    make(config);
    for (int i = 0; i < 8; ++i) {
        screen(frame(0.1 * i));
    }
    ASSERT_EQ(writers.size(), 5u);
    EXPECT_EQ(writer().settings().container, QStringLiteral("mov"));
    EXPECT_EQ(writer().settings().video.codec, QStringLiteral("prores"));
    EXPECT_EQ(writer().settings().audio->encoder, QStringLiteral("pcm_s16le"));
    EXPECT_EQ(writer().videoTimes().first(), at(0.4)) << "each rung loses its first frame";
    // For attempts 0 to 3 the log must show a simulated failure, then a recreate line naming the
    // next rung by its human label, in that order.
    QStringList expected;
    for (int attempt = 0; attempt < 4; ++attempt) {
        expected << QString::fromUtf8("WARN recording: QUIL_FAKE_ENCODER_FAIL \u2014 simulating "
                                      "screen-append failure on attempt %1")
                        .arg(attempt);
        expected << QStringLiteral("WARN recording: recreating the writer on attempt %1 (%2)")
                        .arg(attempt + 1)
                        .arg(WriterLadder::humanLabel(*WriterLadder::rungFromRaw(attempt + 1)));
    }
    QStringList seen = logLines().filter(QRegularExpression(QStringLiteral("QUIL_FAKE|recreating")));
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(eventsNamed(QStringLiteral("recording_encoder_failed")).size(), 4);

    const Outcome outcome = finish();
    EXPECT_TRUE(outcome.writerCompleted);
    EXPECT_EQ(outcome.attempt, 4);
    EXPECT_EQ(outcome.container, QStringLiteral("mov"));
    // The outcome reports codec names (lpcm, prores422proxy) that differ from the writer settings'
    // encoder names (pcm_s16le, prores).
    EXPECT_EQ(outcome.audioCodec, QStringLiteral("lpcm"));
    EXPECT_EQ(outcome.videoCodec, QStringLiteral("prores422proxy"));
    // The lower rung changes the temp and suggested final extensions to mov.
    EXPECT_EQ(outcome.tempURL, QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.tmp.mov"))));
    EXPECT_EQ(outcome.suggestedFinalURL, QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.mov"))));
    EXPECT_EQ(files(), QStringList{QStringLiteral("Rec.tmp.mov")}) << "the failed rungs' files are gone";
    EXPECT_EQ(fatal, 0);
}

TEST_F(RecordingWriterCoreFlowTest, SetUpFailingOnEveryRungEndsTheRecordingOnce)
{
    // Every rung fails at setup. Codes are -40 minus the attempt, so each event and the final
    // error can be matched to its rung.
    prepare = [](FakeMovieWriter& writer, int index) {
        writer.startError =
            WriterError::make(WriterError::writerDomain, -40 - index, QStringLiteral("no encoder"))
                .withUnderlying(WriterError::make(WriterError::encoderSetupDomain, -40 - index,
                                                  QStringLiteral("Encoder not found")));
    };
    make(baseConfig());
    screen(frame(0.0));
    screen(frame(0.1));
    // The first frame walks all five rungs and ends the recording once; the second frame creates
    // no writer.
    EXPECT_EQ(writers.size(), 5u) << "the second frame finds the recording dead";
    EXPECT_EQ(fatal, 1);
    const QList<QVariantMap> failures = eventsNamed(QStringLiteral("recording_encoder_failed"));
    ASSERT_EQ(failures.size(), 5);
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QVariantMap& properties = failures[attempt];
        EXPECT_EQ(properties[QStringLiteral("site")], QStringLiteral("writer_setup"));
        EXPECT_EQ(properties[QStringLiteral("attempt")], attempt);
        EXPECT_EQ(properties[QStringLiteral("error_code")], -40 - attempt);
        EXPECT_EQ(properties[QStringLiteral("underlying_domain")], WriterError::encoderSetupDomain);
        EXPECT_EQ(properties[QStringLiteral("had_system_audio")], true);
        // In this ladder, attempts 1 and 2 use the software encoder and the others use hardware.
        EXPECT_EQ(properties[QStringLiteral("encoder")],
                  attempt == 1 || attempt == 2 ? QStringLiteral("software") : QStringLiteral("hardware"));
    }
    EXPECT_EQ(linesContaining(QStringLiteral("ERROR recording: writer setup failed on attempt 4 (mov/lpcm): "
                                             "MovieWriter#-44: no encoder | underlying=EncoderSetup#-44"))
                  .size(),
              1);
    const Outcome outcome = finish();
    EXPECT_FALSE(outcome.writerCompleted);
    EXPECT_FALSE(outcome.sessionHadFrames);
    EXPECT_EQ(outcome.writerError->code, -44);
    // The core made every file, so none remain.
    EXPECT_TRUE(files().isEmpty()) << "every half-made file was this core's own";
}

TEST_F(RecordingWriterCoreFlowTest, AppendFailureMovesDownEarlyAndEndsTheRecordingLater)
{
    const struct {
        double failureSeconds;
        bool retried;
    } cases[] = {{4.9, true}, {6.0, false}};
    for (const auto& c : cases) {
        // Fixture state is reset by hand because both cases run in one test.
        writers.clear();
        events.clear();
        fatal = 0;
        // Only the first writer fails, on its third video append, the one at failureSeconds.
        prepare = [&](FakeMovieWriter& writer, int index) {
            if (index == 0) {
                writer.failVideoAppendAt = 2;
                writer.appendError =
                    WriterError::make(WriterError::writerDomain, -5, QStringLiteral("broken"))
                        .withUnderlying(
                            WriterError::make(WriterError::encoderDomain, -5, QStringLiteral("I/O error")));
            }
        };
        make(baseConfig());
        screen(frame(0.0));
        screen(frame(1.0));
        screen(frame(c.failureSeconds));
        screen(frame(c.failureSeconds + 0.1));
        screen(frame(c.failureSeconds + 0.2));
        EXPECT_EQ(writers.size(), c.retried ? 2u : 1u) << c.failureSeconds;
        EXPECT_EQ(fatal, c.retried ? 0 : 1) << c.failureSeconds;
        const QList<QVariantMap> failures = eventsNamed(QStringLiteral("recording_encoder_failed"));
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures[0][QStringLiteral("site")], QStringLiteral("screen_append"));
        EXPECT_EQ(failures[0][QStringLiteral("underlying_domain")], WriterError::encoderDomain);
        if (c.retried) {
            // The failing frame is lost, and the next two frames begin a new session on the second
            // writer.
            EXPECT_EQ(writer().videoTimes(), (QList<MediaTime>{at(5.0), at(5.1)})) << "a new session starts";
            // The retried core is aborted and synced, so its file and queued work are gone before
            // the next case replaces it.
            core->abort();
            queue.sync();
        } else {
            EXPECT_EQ(writers[0]->videoTimes().size(), 2) << "later frames are dropped";
            EXPECT_EQ(
                linesContaining(QString::fromUtf8("ERROR recording: writer dead with no retry available "
                                                  "\u2014 stopping to salvage what's on disk"))
                    .size(),
                1);
            const Outcome outcome = finish();
            EXPECT_FALSE(outcome.writerCompleted);
            EXPECT_TRUE(outcome.sessionHadFrames);
            ASSERT_TRUE(outcome.tempURL) << "the partial movie stays for recovery";
            EXPECT_TRUE(QFile::exists(outcome.tempURL->toLocalFile()));
            EXPECT_EQ(outcome.writerError->underlying->domain, WriterError::encoderDomain);
        }
    }
    // One screen-append error line per case, and this status is 3.
    EXPECT_EQ(linesContaining(
                  QStringLiteral("ERROR recording: screen append failed (status=3, error=MovieWriter#-5: "
                                 "broken | underlying=EncoderStatus#-5: I/O error)"))
                  .size(),
              2);
}

TEST_F(RecordingWriterCoreFlowTest, OnlyFilesTheCoreCreatedAreRemoved)
{
    // Somebody's file sits where the first rungs would write: those rungs are skipped.
    QFile theirs(dir.filePath(QStringLiteral("Rec.tmp.mp4")));
    ASSERT_TRUE(theirs.open(QIODevice::WriteOnly));
    theirs.write("not ours");
    theirs.close();
    make(baseConfig());
    screen(frame(0.0));
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writer().path(), dir.filePath(QStringLiteral("Rec.tmp.mov")));
    EXPECT_EQ(eventsNamed(QStringLiteral("recording_encoder_failed")).size(), 2);
    core->abort();
    queue.sync();
    // Abort removes only the core's .mov; the foreign file keeps its exact bytes.
    EXPECT_EQ(files(), QStringList{QStringLiteral("Rec.tmp.mp4")});
    QFile check(theirs.fileName());
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("not ours"));
}

// Another Quillshot's start-up, with the same home folder, must never take a movie being written
// for a crash's leftover: the file is locked before any writer opens it, until it is finished.
TEST_F(RecordingWriterCoreFlowTest, TheMovieIsLockedFromItsCreationUntilItIsFinished)
{
    std::vector<FileWriteLock::Probe> whenOpened;
    // prepare runs inside the factory, before the writer is returned, so a held probe there shows
    // the lock is taken before any writer opens the path.
    prepare = [&](FakeMovieWriter& writer, int) {
        whenOpened.push_back(FileWriteLock::probe(writer.path()));
    };
    make(baseConfig());
    screen(frame(0.0));
    const QString path = dir.filePath(QStringLiteral("Rec.tmp.mp4"));
    EXPECT_EQ(whenOpened, std::vector<FileWriteLock::Probe>{FileWriteLock::Probe::held});
    core->setPaused(true);
    // A paused frame is dropped, but the lock stays held.
    screen(frame(0.5));
    EXPECT_EQ(FileWriteLock::probe(path), FileWriteLock::Probe::held);
    const Outcome outcome = finish();
    EXPECT_EQ(outcome.tempURL, QUrl::fromLocalFile(path));
    // Finishing releases the lock on the temp path.
    EXPECT_EQ(FileWriteLock::probe(path), FileWriteLock::Probe::free);
}

// MARK: Audio

TEST_F(RecordingWriterCoreFlowTest, DirectSystemAudioFollowsTheSessionOrderPauseAndMute)
{
    make(baseConfig());
    // Without a graph, system audio goes straight to the writer. Audio before the first frame has
    // no session to join.
    system(audio(0.5)); // before any frame: dropped, uncounted
    screen(frame(1.0));
    const struct {
        double seconds;
        bool paused;
        bool muted;
    } steps[] = {
        {0.9, false, false}, // before the session: counted
        {1.0, false, false}, // appended
        {1.0, false, false}, // not later than the last: counted
        {1.1, true, false},  // paused: dropped
        {1.2, false, true},  // muted: dropped
        {1.3, false, false}, // appended
    };
    for (const auto& step : steps) {
        core->setPaused(step.paused);
        core->setSystemAudioMuted(step.muted);
        system(audio(step.seconds));
    }
    QList<MediaTime> times;
    for (const AudioSampleBuffer& buffer : writer().audioBuffers()) {
        times << buffer.pts;
    }
    EXPECT_EQ(times, (QList<MediaTime>{at(1.0), at(1.3)}));
    const auto forensics = pairs(finish().forensics);
    EXPECT_EQ(forensics[QStringLiteral("droppedAudioPTS")], QStringLiteral("2"));
    EXPECT_EQ(forensics[QStringLiteral("sckAudio")], QStringLiteral("7"));
    EXPECT_EQ(forensics[QStringLiteral("audioSpanSec")], QStringLiteral("0.30"));
}

TEST_F(RecordingWriterCoreFlowTest, DirectAudioLevelChangesAtMostEveryHundredMilliseconds)
{
    make(baseConfig());
    const struct {
        quint64 uptimeMs;
        float peak;
        bool muted;
        float level;
    } steps[] = {
        {1000, 0.5f, false, 0.5f},  // the first update always runs
        {1050, 0.9f, false, 0.5f},  // too soon
        {1100, 0.1f, false, 0.3f},  // decays by 0.6
        {1200, 0.9f, true, 0.18f},  // muted: 0, decaying
        {1250, 0.9f, false, 0.18f}, // too soon
        {1300, 0.9f, false, 0.9f},
    };
    for (const auto& step : steps) {
        uptime = step.uptimeMs * 1000000;
        core->setSystemAudioMuted(step.muted);
        system(audio(1.0, 480, step.peak));
        EXPECT_FLOAT_EQ(core->uiSnapshot().systemAudioLevel, step.level) << step.uptimeMs;
    }
}

class RecordingWriterCoreMixTest : public RecordingWriterCoreFlowTest {
protected:
    // The mix needs micMixEnabled and an attached graph; the first frame at 0.0 opens the session
    // so mixed audio can be written.
    void SetUp() override
    {
        Config config = baseConfig();
        config.micMixEnabled = true;
        make(config);
        graph = std::make_shared<RecordingAudioGraph>();
        core->attachGraph(graph);
        screen(frame(0.0));
    }
    void mic(const AudioSampleBuffer& buffer)
    {
        // ingestMicSample hands its work to the queue itself, so only a sync is needed here.
        core->ingestMicSample(buffer);
        queue.sync();
    }
    // System audio at the given uptime.
    void systemAt(double uptimeSeconds, double captureSeconds)
    {
        // Uptime is set before delivery, so the watchdog sees that time for this buffer.
        uptime = quint64(uptimeSeconds * 1e9);
        system(audio(captureSeconds));
    }
    QString summary()
    {
        QString text;
        // The summary is read on the writer queue, where the graph is used.
        run([&] { text = graph->diagnosticsSummary(); });
        return text;
    }

    std::shared_ptr<RecordingAudioGraph> graph;
};

TEST_F(RecordingWriterCoreMixTest, MixedChunksReachTheMovieAtTheirCaptureTimes)
{
    // Ten 480-frame buffers from each source make 4800 frames. The graph emits 1024-frame chunks,
    // so 4 are written now and the remaining 704 frames wait for the flush at finish.
    for (int i = 0; i < 10; ++i) {
        system(audio(0.01 * i));
        mic(audio(0.01 * i));
    }
    ASSERT_EQ(writer().audioBuffers().size(), 4);
    EXPECT_EQ(writer().audioBuffers()[0].pts, at(0.0));
    EXPECT_EQ(writer().audioBuffers()[1].pts, at(0.0).plus(1024, 48000));
    // 0.25 from each source sums to 0.5.
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(writer().audioBuffers()[0].data.constData())[0], 0.5f);
    core->setPaused(true);
    // A microphone sample while paused does not count, so micIn stays at 10.
    mic(audio(0.1));
    EXPECT_TRUE(summary().startsWith(QStringLiteral("micIn=10 ")));
    const Outcome outcome = finish();
    EXPECT_EQ(writer().audioBuffers().size(), 5) << "the flush sends the rest";
    EXPECT_FALSE(outcome.micDroppedByWatchdog);
}

TEST_F(RecordingWriterCoreMixTest, StarvingMixIsBypassedOnceAndSystemAudioGoesStraightThrough)
{
    // The microphone's one buffer comes at the default uptime of 1 s. At 3.0 s exactly 2 s have
    // passed, which is not yet starving; at 3.1 s the mix is bypassed.
    mic(audio(0.0)); // the microphone delivers once, then falls silent
    systemAt(1.0, 0.0);
    systemAt(2.0, 0.01);
    systemAt(3.0, 0.02);
    EXPECT_EQ(bypassed, 0) << "exactly two seconds is not yet starving";
    systemAt(3.1, 0.03);
    EXPECT_EQ(bypassed, 1);
    EXPECT_TRUE(core->uiSnapshot().graphBypassed);
    const QStringList lines = linesContaining(QStringLiteral("audio mix graph produced nothing for >2s"));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].endsWith(QStringLiteral("(mic dropped from the mix) [micIn=1 micConv=1 sysIn=3 sysConv=3 "
                                         "mixedOut=0 trims=0 micRing=480 sysRing=1440]")))
        << lines[0].toStdString();
    systemAt(3.2, 0.04);
    mic(audio(0.04));
    EXPECT_EQ(bypassed, 1);
    // What waited for the microphone goes first, with the microphone's last audio in it; then the
    // buffer that tripped the watchdog and all later ones go straight through.
    const QList<AudioSampleBuffer>& written = writer().audioBuffers();
    // First a 1024-frame chunk: frames below 480 hold mic plus system (0.5), frame 480 system
    // alone (0.25). Next the remaining 1440 - 1024 = 416 queued system frames. Then the 0.03
    // buffer that tripped the watchdog and the 0.04 buffer, passed straight through. Those two are
    // the bypassConv count.
    ASSERT_EQ(written.size(), 4);
    EXPECT_EQ(written[0].pts, at(0.0));
    EXPECT_EQ(written[0].frameCount, 1024);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(written[0].data.constData())[0], 0.5f);
    EXPECT_FLOAT_EQ(reinterpret_cast<const float*>(written[0].data.constData())[480 * 2], 0.25f);
    EXPECT_EQ(written[1].pts, at(0.0).plus(1024, 48000));
    EXPECT_EQ(written[1].frameCount, 1440 - 1024);
    EXPECT_EQ(written[2].pts, at(0.03));
    EXPECT_EQ(written[3].pts, at(0.04));
    EXPECT_TRUE(summary().startsWith(QStringLiteral("micIn=1 "))) << "the microphone is out of the mix";

    const Outcome outcome = finish();
    EXPECT_TRUE(outcome.micDroppedByWatchdog);
    EXPECT_EQ(pairs(outcome.forensics)[QStringLiteral("bypassConv")], QStringLiteral("2"));
    EXPECT_EQ(pairs(outcome.forensics)[QStringLiteral("graphBypassed")], QStringLiteral("true"));
}

// Ten-millisecond buffers of both sources; the system audio counts its frames in its samples, so
// each written sample tells which delivered one it is. The microphone is silent.
class RecordingWriterCoreSourcesTest : public RecordingWriterCoreMixTest {
protected:
    static constexpr int kFrames = 480;

    // Each sample encodes its running frame index / 1e6, positive left and negative right, so
    // every written sample names the delivered frame. Uptime advances with the audio, starting at
    // 1 s.
    void systemStep()
    {
        std::vector<float> samples(size_t(kFrames) * 2);
        for (int i = 0; i < kFrames; ++i) {
            samples[size_t(i) * 2] = float(systemFrames + i) / 1e6f;
            samples[size_t(i) * 2 + 1] = -float(systemFrames + i) / 1e6f;
        }
        uptime = quint64((1.0 + double(systemFrames) / 48000.0) * 1e9);
        system(
            AudioSampleBuffer::fromInterleavedFloats(samples, 2, 48000, at(double(systemFrames) / 48000.0)));
        systemFrames += kFrames;
    }
    // The microphone's audio of the ten milliseconds the system audio just delivered.
    void micStep(float value = 0.0f) { mic(audio(double(systemFrames - kFrames) / 48000.0, kFrames, value)); }

    // The written audio must be the delivered system audio, frame for frame, each buffer stamped
    // where the one before ended.
    void expectEverySystemFrameWritten()
    {
        // Buffers must be contiguous, each stamped where the last ended, and hold exact values;
        // any dropped, repeated or reordered frame fails. Exact float comparison holds because the
        // silent microphone adds 0.
        qint64 frame = 0;
        for (const AudioSampleBuffer& buffer : writer().audioBuffers()) {
            ASSERT_EQ(buffer.pts, at(0.0).plus(frame, 48000)) << "at frame " << frame;
            const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
            for (qint64 i = 0; i < buffer.frameCount; ++i, ++frame) {
                ASSERT_EQ(samples[i * 2], float(frame) / 1e6f) << "frame " << frame;
                ASSERT_EQ(samples[i * 2 + 1], -float(frame) / 1e6f) << "frame " << frame;
            }
        }
        EXPECT_EQ(frame, systemFrames);
    }

    qint64 systemFrames = 0;
};

TEST_F(RecordingWriterCoreSourcesTest, LosingTheMicrophoneKeepsEverySystemSample)
{
    // Three seconds of both, then three of system audio alone: the watchdog gives up on the
    // microphone two seconds after its last audio.
    for (int step = 0; step < 300; ++step) {
        systemStep();
        micStep();
    }
    for (int step = 0; step < 300; ++step) {
        systemStep();
    }
    EXPECT_EQ(bypassed, 1);
    finish();
    expectEverySystemFrameWritten();
}

TEST_F(RecordingWriterCoreSourcesTest, StoppingWhileTheMicrophoneIsSilentKeepsEverySystemSample)
{
    for (int step = 0; step < 100; ++step) {
        systemStep();
        micStep();
    }
    // 1.5 s of silence is under the 2 s limit; finish must still flush the system audio held back
    // for the microphone.
    for (int step = 0; step < 150; ++step) { // 1.5 s: not yet starving
        systemStep();
    }
    EXPECT_EQ(bypassed, 0);
    finish();
    expectEverySystemFrameWritten();
}

TEST_F(RecordingWriterCoreSourcesTest, AMicrophoneThatStartsLateJoinsWithItsFirstAudio)
{
    // Five seconds without a word from the microphone: system audio is written all along.
    for (int step = 0; step < 500; ++step) {
        systemStep();
    }
    EXPECT_EQ(bypassed, 0);
    EXPECT_TRUE(linesContaining(QStringLiteral("mic dropped")).isEmpty());
    const qint64 joinedAt = systemFrames;
    for (int step = 0; step < 100; ++step) {
        systemStep();
        micStep(0.5f);
    }
    EXPECT_EQ(bypassed, 0);
    EXPECT_TRUE(summary().startsWith(QStringLiteral("micIn=100 ")));
    finish();
    // Before the microphone came the movie holds the system audio alone; after, both.
    qint64 frame = 0;
    qint64 micFrames = 0;
    for (const AudioSampleBuffer& buffer : writer().audioBuffers()) {
        ASSERT_EQ(buffer.pts, at(0.0).plus(frame, 48000)) << "at frame " << frame;
        const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
        for (qint64 i = 0; i < buffer.frameCount; ++i, ++frame) {
            // Frames from joinedAt onward carry the microphone's 0.5; a float tolerance is used
            // because the mix adds two values.
            const float micPart = frame >= joinedAt ? 0.5f : 0.0f;
            ASSERT_FLOAT_EQ(samples[i * 2], float(frame) / 1e6f + micPart) << "frame " << frame;
            micFrames += frame >= joinedAt ? 1 : 0;
        }
    }
    EXPECT_EQ(frame, systemFrames);
    EXPECT_EQ(micFrames, 100 * kFrames);
}

TEST_F(RecordingWriterCoreMixTest, BothMutedNeverStarvesAndUnmutingRestartsTheClock)
{
    // Both sources are muted and disabled in the graph, so six seconds without microphone audio
    // never count as starving.
    mic(audio(0.0, 64));
    core->setSystemAudioMuted(true);
    core->setMicMuted(true);
    graph->setSystemEnabled(false);
    graph->setMicEnabled(false);
    for (int second = 1; second <= 6; ++second) {
        systemAt(second, 0.01 * second);
    }
    EXPECT_EQ(bypassed, 0);
    core->setSystemAudioMuted(false);
    core->setMicMuted(false);
    graph->setSystemEnabled(true);
    graph->setMicEnabled(true);
    // The two seconds run from the last muted buffer at 6 s: 8.0 s is exactly 2 s and does not
    // trip, while 8.5 s does.
    systemAt(7.0, 0.07);
    systemAt(8.0, 0.08);
    EXPECT_EQ(bypassed, 0) << "the two seconds count from the last muted buffer";
    systemAt(8.5, 0.09);
    EXPECT_EQ(bypassed, 1);
}

TEST_F(RecordingWriterCoreMixTest, UnmutingTheMicrophoneReArmsABypassedMixOnce)
{
    // With no bypass, re-arming does nothing and logs nothing.
    core->reArmGraphIfBypassed();
    queue.sync();
    EXPECT_TRUE(linesContaining(QStringLiteral("re-arming")).isEmpty()) << "nothing to re-arm";
    mic(audio(0.0, 64));
    systemAt(1.0, 0.0);
    // 2.5 s after the microphone's buffer at 1 s of uptime, the mix is bypassed.
    systemAt(3.5, 0.01);
    ASSERT_EQ(bypassed, 1);
    // Two calls log once; the re-arm clears the flag and empties both rings.
    core->reArmGraphIfBypassed();
    core->reArmGraphIfBypassed();
    queue.sync();
    EXPECT_EQ(linesContaining(
                  QString::fromUtf8("INFO recording: mic re-enabled \u2014 re-arming the audio mix graph "
                                    "after a prior starvation bypass"))
                  .size(),
              1);
    EXPECT_FALSE(core->uiSnapshot().graphBypassed);
    EXPECT_TRUE(summary().endsWith(QStringLiteral("micRing=0 sysRing=0")));
    // Fed again: system audio no longer waits for a microphone that is still gone, and one that
    // comes back is watched again.
    systemAt(4.0, 0.02);
    // After the re-arm the microphone has not delivered, so, as for a late-starting microphone,
    // the watchdog stays quiet past 2 s.
    systemAt(6.1, 0.03);
    EXPECT_EQ(bypassed, 1);
    mic(audio(0.04, 64));
    systemAt(6.2, 0.04);
    // The microphone delivered at uptime 6.1 s, and 2.2 s later is starving, so the bypass fires a
    // second time.
    systemAt(8.3, 0.05);
    EXPECT_EQ(bypassed, 2);
}

// MARK: Finish

TEST_F(RecordingWriterCoreFlowTest, StopBeforeAnyFrameLeavesNothing)
{
    make(baseConfig());
    // Before any frame there is no session: the buffer is dropped, though sckAudio still counts it
    // as 1.
    system(audio(0.0));
    const Outcome outcome = finish();
    EXPECT_FALSE(outcome.writerCompleted);
    EXPECT_FALSE(outcome.sessionHadFrames);
    EXPECT_EQ(outcome.tempURL, std::nullopt);
    EXPECT_EQ(outcome.writerStatusRaw, -1);
    EXPECT_EQ(outcome.writerError, std::nullopt);
    EXPECT_EQ(outcome.attempt, 0);
    EXPECT_EQ(outcome.suggestedFinalURL, QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.mp4"))));
    EXPECT_TRUE(files().isEmpty());
    // Spans print "?" when nothing was written; free disk space is any integer, so it is matched
    // loosely.
    const QRegularExpression line(QStringLiteral(
        "^status=-1 videoFrames=false anyVideoEver=false audioSamples=false sckAudio=1 audioInput=false "
        "attempt=0 "
        "container=mp4 videoCodec=h264 audioCodec=aac softwareEncoder=false graphBypassed=false bypassConv=0 "
        "bypassDrop=0 droppedVideoPTS=0 droppedAudioPTS=0 idleDup=0 imagelessDrop=0 videoSpanSec=\\? "
        "audioSpanSec=\\? dims=320x240 tempBytes=-1 freeDiskMB=\\d+$"));
    EXPECT_TRUE(line.match(outcome.forensics).hasMatch()) << outcome.forensics.toStdString();
}

TEST_F(RecordingWriterCoreFlowTest, MovieWithoutAudioGetsOneSilentBufferAtTheSessionStart)
{
    make(baseConfig());
    screen(frame(2.0));
    screen(frame(2.5));
    const Outcome outcome = finish();
    EXPECT_TRUE(outcome.writerCompleted);
    EXPECT_EQ(outcome.writerStatusRaw, 2);
    ASSERT_EQ(writer().audioBuffers().size(), 1);
    const AudioSampleBuffer& silence = writer().audioBuffers()[0];
    // The silent buffer is stamped at the session start, 2.0. It holds 1024 stereo float frames,
    // 1024 * 2 * 4 = 8192 zero bytes.
    EXPECT_EQ(silence.pts, at(2.0));
    EXPECT_EQ(silence.frameCount, 1024);
    EXPECT_EQ(silence.data, QByteArray(8192, '\0'));
    EXPECT_EQ(outcome.tempURL, QUrl::fromLocalFile(dir.filePath(QStringLiteral("Rec.tmp.mp4"))));
    const auto forensics = pairs(outcome.forensics);
    // Forensics capture status 1 before closing, while the outcome reports 2 afterwards.
    EXPECT_EQ(forensics[QStringLiteral("status")], QStringLiteral("1")) << "taken before the writer closed";
    EXPECT_EQ(forensics[QStringLiteral("audioSamples")], QStringLiteral("true"));
    EXPECT_EQ(forensics[QStringLiteral("tempBytes")], QStringLiteral("0"));

    // Nothing reaches the movie after the finish.
    screen(frame(3.0));
    system(audio(3.0));
    EXPECT_EQ(writer().videoTimes().size(), 2);
    EXPECT_EQ(writer().audioBuffers().size(), 1);
}

TEST_F(RecordingWriterCoreFlowTest, WriterFailingToFinishKeepsThePartialFile)
{
    // Every writer fails its finish: the outcome reports status 3 and the fake's error text, and
    // the partial file is kept.
    prepare = [](FakeMovieWriter& writer, int) { writer.failFinish = true; };
    make(baseConfig());
    screen(frame(0.0));
    const Outcome outcome = finish();
    EXPECT_FALSE(outcome.writerCompleted);
    EXPECT_EQ(outcome.writerStatusRaw, 3);
    ASSERT_TRUE(outcome.tempURL);
    EXPECT_TRUE(QFile::exists(outcome.tempURL->toLocalFile()));
    EXPECT_EQ(outcome.writerError->localizedDescription, QStringLiteral("fake failure"));
    EXPECT_EQ(
        linesContaining(QStringLiteral("ERROR recording: finishWriting did not complete (status=1 ")).size(),
        1);
}

TEST_F(RecordingWriterCoreFlowTest, AbortRemovesTheFileAndSilencesEverything)
{
    make(baseConfig());
    screen(frame(0.0));
    screen(frame(0.1));
    ASSERT_EQ(files(), QStringList{QStringLiteral("Rec.tmp.mp4")});
    // Abort's cleanup has run by the time the synced screen call returns. Later samples are
    // ignored, and no fatal callback or analytics event is raised.
    core->abort();
    screen(frame(0.2));
    system(audio(0.2));
    EXPECT_TRUE(files().isEmpty());
    const Outcome outcome = finish();
    EXPECT_FALSE(outcome.writerCompleted);
    EXPECT_EQ(outcome.tempURL, std::nullopt);
    EXPECT_EQ(fatal, 0);
    EXPECT_TRUE(events.empty());
}

TEST_F(RecordingWriterCoreFlowTest, AudioAppendFailureIsLoggedOncePerRungAndTheRecordingGoesOn)
{
    // Every audio append fails, yet video keeps being written. The error is logged once with no
    // error attached ("none"), and nothing is fatal.
    prepare = [](FakeMovieWriter& writer, int) { writer.failAudioAppends = true; };
    make(baseConfig());
    screen(frame(0.0));
    system(audio(0.0));
    system(audio(0.1));
    screen(frame(0.2));
    EXPECT_EQ(writer().videoTimes().size(), 2);
    EXPECT_EQ(
        linesContaining(QStringLiteral("ERROR recording: audio append failed (status=1, error=none)")).size(),
        1);
    EXPECT_EQ(fatal, 0);
}

TEST_F(RecordingWriterCoreFlowTest, QueuedMicrophoneSamplesDoNothingOnceTheCoreIsGone)
{
    Config config = baseConfig();
    config.micMixEnabled = true;
    make(config);
    auto graph = std::make_shared<RecordingAudioGraph>();
    core->attachGraph(graph);
    std::atomic<bool> release{false};
    // This spin task blocks the writer queue so the microphone sample queues behind it.
    queue.dispatch([&] {
        while (!release) {
            std::this_thread::yield();
        }
    });
    core->ingestMicSample(audio(0.0, 2048));
    // The core's last reference is dropped before the queued sample runs; once released, that work
    // finds the core gone, and the graph never sees the sample (micIn stays 0).
    core.reset();
    release = true;
    queue.sync();
    QString summary = graph->diagnosticsSummary();
    EXPECT_TRUE(summary.startsWith(QStringLiteral("micIn=0 "))) << summary.toStdString();
}

} // namespace
