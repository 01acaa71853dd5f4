// The recording service writing real movies with FFmpeg onto a file system that fails under it: a
// file-size limit makes writes fail as a full disk does, and the folder is removed mid-recording.
#include "Models/AppSettings.h"
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/FakeAudioCapture.h"
#include "Platform/FakeDisplayServer.h"
#include "Platform/FakePermissionProbe.h"
#include "Platform/FakeScreenStream.h"
#include "Services/PermissionService.h"
#include "Services/RecordingService.h"
#include "support/FileSizeLimit.h"
#include "support/LoggedMessages.h"
#include "support/MovieProbe.h"
#include "support/NarrowedUmask.h"
#include "support/ScopedAnalytics.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace {

using State = RecordingService::State;

// The real writer, counting the frames it was handed so the test knows when the writer queue
// caught up.
class CountingWriter final : public MovieWriter {
public:
    // Takes the FFmpeg writer made for one recording and the fixture's shared frame counter.
    // Sharing the counter lets the fixture read it after the service has dropped this writer.
    CountingWriter(std::unique_ptr<MovieWriter> writer, std::shared_ptr<std::atomic<int>> frames)
        : m_writer(std::move(writer))
        , m_frames(std::move(frames))
    {
    }
    bool startWriting() override { return m_writer->startWriting(); }
    void startSession(MediaTime sourceTime) override { m_writer->startSession(sourceTime); }
    bool hasAudioInput() const override { return m_writer->hasAudioInput(); }
    bool isReadyForMoreMediaData() const override { return m_writer->isReadyForMoreMediaData(); }
    // Counts every frame handed over, accepted or not, because deliverFrames waits for the count
    // to rise. A frame refused by a full disk must still count, or that wait would run to its
    // ten-second timeout.
    bool appendVideo(const QImage& frame, MediaTime pts) override
    {
        const bool appended = m_writer->appendVideo(frame, pts);
        ++*m_frames;
        return appended;
    }
    bool appendAudio(const AudioSampleBuffer& buffer) override { return m_writer->appendAudio(buffer); }
    bool finishWriting() override { return m_writer->finishWriting(); }
    void cancelWriting() override { m_writer->cancelWriting(); }
    Status status() const override { return m_writer->status(); }
    std::optional<WriterError> error() const override { return m_writer->error(); }
    QString path() const override { return m_writer->path(); }

private:
    // Owned outright. Every call above forwards to it unchanged, so the service sees the real
    // writer's status and errors.
    std::unique_ptr<MovieWriter> m_writer;
    // Read by the fixture without a lock; the atomic keeps those reads consistent with increments
    // from whichever thread appends.
    std::shared_ptr<std::atomic<int>> m_frames;
};

// Noise compresses badly: every frame costs the encoder's whole bit rate.
QImage noise(int seed)
{
    // 320 by 240 is the size of the fixture's only monitor. RGB32 makes each scanline an array of
    // 32-bit pixels, which the cast below relies on.
    QImage image(320, 240, QImage::Format_RGB32);
    // A fixed seed per frame keeps runs repeatable, while consecutive frames still differ.
    QRandomGenerator random(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The top byte sets full opacity; the low 24 bits take random red, green and blue.
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
        }
    }
    return image;
}

// Each test gets a fresh service over the real FFmpeg writer, writing into a temporary folder.
class RecordingServiceDiskTest : public testing::Test {
protected:
    RecordingServiceDiskTest()
    {
        // One 320 by 240 monitor with ID 1, which is what startFullscreen(1) records. The previous
        // display server is kept for the destructor to restore.
        auto fake = std::make_unique<FakeDisplayServer>();
        fake->monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 320, 240), 1.0, true)};
        m_previousDisplay = DisplayServer::setStandard(std::move(fake));
        // A subfolder of the temporary root rather than the root itself, so the third test can
        // remove it or put a file in its place.
        settings.setRecordingSavePath(folderPath());
        // With no audio tracks, the movie's size grows with the video frames alone.
        settings.setRecordingMic(false);
        settings.setRecordingSystemAudio(false);
        // The frames below come a tenth of a second apart.
        settings.setRecordingFrameRate(10);
        // Each callback stores what it got; waitForTheEnd watches both fields.
        service.onCompleted = [this](const RecordingResult& result) { completed = result; };
        service.onFailed = [this](const RecordingError& error) { failed = error; };
    }
    // Puts back the display server saved in the constructor, so later tests see the one they had.
    ~RecordingServiceDiskTest() override { DisplayServer::setStandard(std::move(m_previousDisplay)); }

    QString folderPath() const { return root.filePath(QStringLiteral("Recordings")); }

    // Runs inside service's own initialiser. Each lambda captures only this and reaches the
    // fixture's members, such as m_mutex and m_framesWritten declared after service, when the
    // service calls it.
    RecordingService::Platform platform()
    {
        RecordingService::Platform parts;
        // Keeps a raw pointer so deliverFrames can push frames into the stream. The service owns
        // the stream, and each start replaces it.
        parts.makeScreenStream = [this] {
            auto made = std::make_unique<FakeScreenStream>();
            stream = made.get();
            return made;
        };
        parts.makeAudioCapture = [] {
            return std::make_unique<FakeAudioCapture>(std::make_shared<FakeAudioCapture::Server>());
        };
        // Records each path the service asks a writer for, under the mutex that
        // anotherEncoderWasTried also takes. It then wraps the real FFmpeg writer so its frames
        // are counted.
        parts.makeMovieWriter = [this](const QString& path, const MovieWriterSettings& writerSettings) {
            {
                std::lock_guard lock(m_mutex);
                writerPaths << path;
            }
            return std::make_unique<CountingWriter>(FFmpegMovieWriter::factory()(path, writerSettings),
                                                    m_framesWritten);
        };
        // Minus one stands for unknown free space, which does not refuse a start. Only the
        // file-size limit then makes the disk look full.
        parts.freeBytes = [](const QUrl&) { return qint64(-1); };
        return parts;
    }

    // Delivers frames a tenth of a second apart until the count is reached or the recording ended
    // by itself; returns how many the writer took.
    int deliverFrames(int count)
    {
        // Stops early once the service leaves recording, as it does by itself when a write fails.
        for (int i = 0; i < count && service.state() == State::recording; ++i) {
            // The count before this frame, so the wait below knows when this one reached the
            // writer.
            const int before = *m_framesWritten;
            // A tenth of a second per frame matches the frame rate of 10 set in the constructor.
            // The first frame is stamped 100.1 s.
            m_pts += 0.1;
            // m_frame++ gives each frame a new noise seed, carried over between calls.
            stream->deliver({noise(m_frame++), MediaTime::fromSeconds(m_pts), ScreenFrameStatus::complete});
            // Waits up to 10 s for this frame to be counted or for the recording to end. If it
            // ended, the loop condition then stops further deliveries.
            EXPECT_TRUE(QTest::qWaitFor(
                [&] { return *m_framesWritten > before || service.state() != State::recording; }, 10000));
        }
        // The fixture-wide total, so a second call also counts the frames from the first.
        return *m_framesWritten;
    }
    // Up to a minute for either callback to have run.
    bool waitForTheEnd()
    {
        return QTest::qWaitFor([&] { return completed.has_value() || failed.has_value(); }, 60000);
    }
    // Lists regular files only, sorted by name; subfolders are not listed.
    QStringList files(const QString& folder) const { return QDir(folder).entryList(QDir::Files, QDir::Name); }
    // Whether the encoder ladder was walked after a writer had run: the first rung (VAAPI) cannot
    // be set up here, so every recording makes two writers before its first frame.
    bool anotherEncoderWasTried()
    {
        // Locked because the writer factory appends to writerPaths under the same mutex.
        std::lock_guard lock(m_mutex);
        // Either sign counts: the log line about recreating the writer, or a writer made for a
        // .mov path. The tests' own movie paths end in .mp4.
        return !LoggedMessages::containing(QStringLiteral("recreating the writer")).isEmpty() ||
               std::any_of(writerPaths.begin(), writerPaths.end(),
                           [](const QString& path) { return path.endsWith(QStringLiteral(".mov")); });
    }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    // Holds everything the tests write; it and its contents go with the fixture.
    QTemporaryDir root;
    AppSettings settings;
    // A probe that reports screen access as already given, so starts pass the permission check.
    std::shared_ptr<FakePermissionProbe> probe = FakePermissionProbe::withScreenAccess();
    // Desktop hooks that do nothing, decline to relaunch or start a new instance, and report
    // opening a link as done.
    PermissionService permissions{probe, PermissionService::Desktop{
                                             .askToRelaunch = [] { return false; },
                                             .showMessage = [](const QString&, const QString&) {},
                                             .openUrl = [](const QUrl&) { return true; },
                                             .startNewInstance = [] { return false; },
                                             .quit = [] {},
                                         }};
    // Declared after settings and permissions, which it is given, so both exist when it is built.
    RecordingService service{settings, permissions, platform()};
    // Owned by the service; null until the first start.
    FakeScreenStream* stream = nullptr;
    std::optional<RecordingResult> completed;
    std::optional<RecordingError> failed;
    QStringList writerPaths;

private:
    std::unique_ptr<DisplayServer> m_previousDisplay;
    std::mutex m_mutex;
    std::shared_ptr<std::atomic<int>> m_framesWritten = std::make_shared<std::atomic<int>>(0);
    // Presentation time of the last frame delivered, in seconds; it is advanced before each
    // delivery.
    double m_pts = 100;
    int m_frame = 0;
};

TEST_F(RecordingServiceDiskTest, AWriteFailureMidRecordingKeepsAPlayableMovieUnderItsFinalName)
{
    {
        // About 1.2 MB per file, only until the end of this block.
        FileSizeLimit limit(1200 * 1000);
        TaskWait::run(service.startFullscreen(1));
        // Up to 400 frames, 40 s of noise, which the limit cuts short. The return value is how
        // many frames reached the writer.
        const int frames = deliverFrames(400);
        ASSERT_TRUE(waitForTheEnd()) << "the recording ends by itself";
        // Above 60 frames means the limit was reached after six seconds of video, not at the very
        // start.
        EXPECT_GT(frames, 60) << "the disk filled after the encoder's early window";
        EXPECT_LT(frames, 400);
    }
    EXPECT_EQ(service.state(), State::idle);
    EXPECT_FALSE(anotherEncoderWasTried());
    ASSERT_TRUE(completed) << (failed ? failed->description().toStdString() : std::string());
    const QString path = completed->fileURL.toLocalFile();
    // Any name ending in .mp4 passes this check, the temporary one included: "X.tmp.mp4" has the
    // complete base name "X.tmp". The next line is what rules the temporary name out.
    EXPECT_EQ(QFileInfo(path).fileName(), QFileInfo(path).completeBaseName() + QStringLiteral(".mp4"));
    EXPECT_FALSE(path.contains(QStringLiteral(".tmp.")));
    // The folder holds the final movie alone; no temporary file is left beside it.
    EXPECT_EQ(files(folderPath()), QStringList{QFileInfo(path).fileName()}) << "no temporary file stays";
    ASSERT_TRUE(completed->recoveredPartialSeconds);
    // Over 4 s at ten frames a second means over 40 frames kept, which the decoded-frame check
    // below also asks.
    EXPECT_GT(*completed->recoveredPartialSeconds, 4.0);
    ASSERT_TRUE(completed->cutShortReason);
    // The reason carries the system's message for a write past the file-size limit.
    EXPECT_TRUE(completed->cutShortReason->contains(QStringLiteral("File too large")))
        << completed->cutShortReason->toStdString();
    const MovieProbe movie = MovieProbe::of(path, true);
    EXPECT_EQ(movie.videoCodec, QStringLiteral("h264"));
    // Within 0.2 s of what the service reported, which is two frames at this rate.
    EXPECT_NEAR(movie.videoDuration, *completed->recoveredPartialSeconds, 0.2);
    EXPECT_GT(movie.decodedFrames, 40);
    // The salvage is logged exactly once for the one failure.
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("stopping to salvage what's on disk")).size(), 1);
}

TEST_F(RecordingServiceDiskTest, AWriteFailureInTheFirstSecondEndsTheRecordingWithoutAnotherEncoder)
{
    {
        // 60 KB. Fewer than 20 frames, two seconds of video, reach the writer before the limit
        // stops it.
        FileSizeLimit limit(60 * 1000);
        TaskWait::run(service.startFullscreen(1));
        const int frames = deliverFrames(200);
        ASSERT_TRUE(waitForTheEnd()) << "the recording ends by itself";
        EXPECT_LT(frames, 20);
    }
    EXPECT_EQ(service.state(), State::idle);
    EXPECT_FALSE(anotherEncoderWasTried());
    // A failure, not a completion: too little had been written for anything to be kept.
    ASSERT_TRUE(failed) << "nothing playable was written";
    EXPECT_EQ(failed->code(), RecordingError::Code::writerSetupFailed);
    EXPECT_TRUE(failed->description().contains(QStringLiteral("File too large")))
        << failed->description().toStdString();
    // Neither the final name nor the temporary file stays.
    EXPECT_TRUE(files(folderPath()).isEmpty()) << "a movie without a frame is not kept";
}

TEST_F(RecordingServiceDiskTest, AMovieWhoseFolderWasRemovedIsWrittenAgainAtTheStop)
{
    // In the first case the folder is simply gone at the stop. In the second, a plain file under
    // its name stops it from being made again.
    const struct {
        const char* name;
        // What is in the folder's place at the stop.
        bool fileInItsPlace;
    } cases[] = {{"the folder is made again", false}, {"the default folder takes it", true}};
    for (const auto& c : cases) {
        // Cleared so each case reads only its own callback.
        completed.reset();
        failed.reset();
        // The sound server's client may narrow the process's mask meanwhile: the movie, its copy
        // and the folder made again still get the user's permissions.
        const NarrowedUmask narrowed;
        TaskWait::run(service.startFullscreen(1));
        // 30 frames, three seconds, with the temporary movie open in the folder.
        deliverFrames(30);
        ASSERT_EQ(files(folderPath()).size(), 1) << c.name;
        // The temporary file already has the user's permissions, though the mask was narrowed.
        EXPECT_EQ(NarrowedUmask::modeOf(QDir(folderPath()).filePath(files(folderPath()).first())), "0644")
            << c.name;
        // Removes the folder together with the open movie in it.
        ASSERT_TRUE(QDir(folderPath()).removeRecursively());
        if (c.fileInItsPlace) {
            // An empty file under the folder's name keeps the folder from being made again.
            QFile blocker(folderPath());
            ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        }
        // Twenty more frames make five seconds in all, which the duration check below expects.
        deliverFrames(20);
        TaskWait::run(service.stop());
        ASSERT_TRUE(completed) << c.name;
        const QString path = completed->fileURL.toLocalFile();
        // With the blocking file in place, the movie goes to the default recordings folder
        // instead.
        const QString expectedFolder =
            c.fileInItsPlace ? AppSettings::defaultRecordingSavePath() : folderPath();
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(expectedFolder).absolutePath()) << c.name;
        EXPECT_FALSE(path.contains(QStringLiteral(".tmp."))) << c.name;
        // The movie was written again in full rather than salvaged, so no partial length is
        // reported.
        EXPECT_FALSE(completed->recoveredPartialSeconds) << c.name;
        EXPECT_EQ(NarrowedUmask::modeOf(path), "0644") << c.name;
        if (!c.fileInItsPlace) {
            EXPECT_EQ(NarrowedUmask::modeOf(folderPath()), "0755") << c.name;
        }
        const MovieProbe movie = MovieProbe::of(path);
        EXPECT_NEAR(movie.videoDuration, 5.0, 0.3) << c.name;
        EXPECT_TRUE(LoggedMessages::containing(QStringLiteral("rename failed")).isEmpty()) << c.name;
        // Restores the folder for the next case. QFile::remove takes the movie and, in the second
        // case, the blocking file; mkpath then makes the folder again.
        QFile::remove(path);
        QFile::remove(folderPath());
        QDir().mkpath(folderPath());
    }
    // One rewrite is logged per case.
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("the movie was written again into")).size(), 2);
}

} // namespace
