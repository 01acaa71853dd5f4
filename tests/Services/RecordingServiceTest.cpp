// The recording service over fake platform parts: a pretend desktop, screen stream, sound server,
// movie writer and clock, with the real writer core, mixer and mix graph between them.
#include "Services/RecordingService.h"
#include "Models/AppSettings.h"
#include "Platform/FakeAudioCapture.h"
#include "Platform/FakeDisplayServer.h"
#include "Platform/FakeMovieWriter.h"
#include "Platform/FakePermissionProbe.h"
#include "Platform/FakeScreenStream.h"
#include "Platform/FakeSleepMonitor.h"
#include "Platform/MonotonicClock.h"
#include "Services/DiagnosticUploader.h"
#include "Services/PermissionService.h"
#include "support/LoggedMessages.h"
#include "support/NarrowedUmask.h"
#include "support/ScopedAnalytics.h"
#include "support/ScopedQuit.h"
#include "support/TaskWait.h"
#include "support/TestDefaults.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using State = RecordingService::State;
using Code = RecordingError::Code;
using MicAccess = PermissionProbe::MicrophoneAccess;

// A flat colour fill of the given size; the checks need frames, not content.
QImage picture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return image;
}

// Stereo at 48 kHz: 4800 frames make 9600 interleaved floats and last a tenth of a second. Every
// sample holds value, and the buffer is stamped with the current monotonic time.
AudioSampleBuffer tone(float value = 0.5f, int frames = 4800)
{
    return AudioSampleBuffer::fromInterleavedFloats(std::vector<float>(size_t(frames) * 2, value), 2, 48000,
                                                    MonotonicClock::now());
}

// The audio the writers took, in order.
struct WrittenAudio {
    // Guards buffers between the writer that appends to it and the test that reads it after the
    // stop.
    std::mutex lock;
    QList<AudioSampleBuffer> buffers;
};

// A fake writer that counts the frames it took, so a test knows when the writer queue has
// caught up with what it delivered, keeps the audio it took, and counts the writers alive.
class CountingWriter final : public MovieWriter {
public:
    // All the counters and flags are shared with the fixture, so it can read or change them while
    // the service owns this writer.
    CountingWriter(std::unique_ptr<FakeMovieWriter> writer, std::shared_ptr<std::atomic<int>> frames,
                   std::shared_ptr<WrittenAudio> audio, std::shared_ptr<std::atomic<bool>> finishHeld,
                   std::shared_ptr<std::atomic<int>> alive)
        : m_writer(std::move(writer))
        , m_frames(std::move(frames))
        , m_audio(std::move(audio))
        , m_finishHeld(std::move(finishHeld))
        , m_alive(std::move(alive))
    {
        // Counted up here and down in the destructor, so writersAlive is the number of writers in
        // existence at any moment. The memory tests record it.
        ++*m_alive;
    }
    ~CountingWriter() override { --*m_alive; }
    bool startWriting() override { return m_writer->startWriting(); }
    void startSession(MediaTime sourceTime) override { m_writer->startSession(sourceTime); }
    bool hasAudioInput() const override { return m_writer->hasAudioInput(); }
    bool isReadyForMoreMediaData() const override { return m_writer->isReadyForMoreMediaData(); }
    // Counts each frame whether or not the fake accepted it, since deliverFrames waits on the
    // count.
    bool appendVideo(const QImage& frame, MediaTime pts) override
    {
        const bool appended = m_writer->appendVideo(frame, pts);
        ++*m_frames;
        return appended;
    }
    // Keeps only the buffers the fake accepted, in the order they came, for the gap check in the
    // lost-microphone test.
    bool appendAudio(const AudioSampleBuffer& buffer) override
    {
        const bool appended = m_writer->appendAudio(buffer);
        if (appended) {
            std::lock_guard lock(m_audio->lock);
            m_audio->buffers << buffer;
        }
        return appended;
    }
    // While the shared flag is set, it sleeps in 5 ms steps, then finishes as the fake would.
    // Tests set the flag before a stop or quit and clear it to let the writer go.
    bool finishWriting() override
    {
        // A writer stuck in its last write (a hung disk) until the test lets it go.
        while (*m_finishHeld) {
            QThread::msleep(5);
        }
        return m_writer->finishWriting();
    }
    void cancelWriting() override { m_writer->cancelWriting(); }
    Status status() const override { return m_writer->status(); }
    std::optional<WriterError> error() const override { return m_writer->error(); }
    QString path() const override { return m_writer->path(); }

private:
    std::unique_ptr<FakeMovieWriter> m_writer;
    std::shared_ptr<std::atomic<int>> m_frames;
    std::shared_ptr<WrittenAudio> m_audio;
    std::shared_ptr<std::atomic<bool>> m_finishHeld;
    std::shared_ptr<std::atomic<int>> m_alive;
};

// A stream whose start and stop complete only when the test says so, so a test can act while the
// service awaits them.
class HeldScreenStream final : public ScreenStream {
public:
    // Keeps the configuration and the completion; nothing is called back until completeStart.
    void startCapture(const Configuration& configuration,
                      std::function<void(const std::optional<QString>& error)> completion) override
    {
        m_configuration = configuration;
        m_startCompletion = std::move(completion);
    }
    // Holds the stop in the same way until completeStop.
    void stopCapture(std::function<void()> completion) override { m_stopCompletion = std::move(completion); }
    // The same 320 by 240 as monitor 1; deliverFrames sizes its pictures from this.
    QSize outputSize() const override { return {320, 240}; }

    // True from startCapture until completeStart empties the stored completion.
    bool isStarting() const { return bool(m_startCompletion); }
    bool isStopping() const { return bool(m_stopCompletion); }
    // Samples flow as soon as the stream runs, before its start completes.
    void deliver(const ScreenSample& sample) { onSample(sample); }
    // std::exchange empties the stored completion before calling it, so isStarting already reads
    // false while the service handles the answer.
    void completeStart() { std::exchange(m_startCompletion, nullptr)(std::nullopt); }
    void completeStop() { std::exchange(m_stopCompletion, nullptr)(); }

private:
    Configuration m_configuration;
    std::function<void(const std::optional<QString>&)> m_startCompletion;
    std::function<void()> m_stopCompletion;
};

// Whether the event loop ran since this was made: a call queued now runs in its first pass.
class EventLoopWatch {
public:
    // Queues a call on the application object. Queued calls run only when the event loop
    // dispatches events, so the flag is set only by an event pass made after construction.
    EventLoopWatch()
    {
        // The lambda holds its own share of the flag, so the flag stays valid even if the watch is
        // gone before the call runs.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [ran = m_ran] { *ran = true; }, Qt::QueuedConnection);
    }
    bool ran() const { return *m_ran; }

private:
    std::shared_ptr<bool> m_ran = std::make_shared<bool>(false);
};

// The log's lines that contain the text, as written so far: log calls still queued don't count.
QStringList loggedAtOnce(const QString& text)
{
    QStringList lines;
    // Reads a snapshot of the shared log and matches each entry's message by substring.
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        if (entry.msg.contains(text)) {
            lines << entry.msg;
        }
    }
    return lines;
}

class RecordingServiceTest : public testing::Test {
protected:
    // A full-screen recording five frames in, counting the previews and alerts it would show.
    void startCountingWhatItPresents(RecordingService& service, int& presented)
    {
        service.onCompleted = [&presented](const RecordingResult&) { ++presented; };
        service.onFailed = [&presented](const RecordingError&) { ++presented; };
        TaskWait::run(service.startFullscreen(1));
        deliverFrames(5);
    }

    RecordingServiceTest()
    {
        auto fake = std::make_unique<FakeDisplayServer>();
        display = fake.get();
        // Monitor 1 is 320 by 240 at scale 1. Monitor 2 starts at x = 320 with a scale of 2; the
        // area tests measure against it.
        display->monitorList = {
            FakeDisplayServer::monitor(1, QStringLiteral("A"), QRect(0, 0, 320, 240), 1.0, true),
            FakeDisplayServer::monitor(2, QStringLiteral("B"), QRect(320, 0, 3024, 1964), 2.0)};
        m_previousDisplay = DisplayServer::setStandard(std::move(fake));

        // Two pretend sources, a microphone and the output's monitor, named as the defaults the
        // captures look for.
        sound->sources = {{QStringLiteral("mic"), false}, {QStringLiteral("out.monitor"), true}};
        sound->defaultSource = QStringLiteral("mic");
        sound->defaultSinkMonitor = QStringLiteral("out.monitor");
        settings.setRecordingSavePath(folder.path());
        // The microphone is off unless a test turns it on; the probe still reports it as granted.
        settings.setRecordingMic(false);
        probe->microphone = MicAccess::granted;
        // The uploader is shared across tests, so its last codec is cleared before the finalize
        // test checks it.
        DiagnosticUploader::shared().lastRecordingCodec.reset();
    }
    ~RecordingServiceTest() override { DisplayServer::setStandard(std::move(m_previousDisplay)); }

    RecordingService::Platform platform()
    {
        RecordingService::Platform parts;
        // Every stream made is listed; stream() reads the last one.
        parts.makeScreenStream = [this] {
            auto made = std::make_unique<FakeScreenStream>();
            std::lock_guard lock(m_mutex);
            streams << made.get();
            return made;
        };
        // All captures share the fixture's pretend sound server, which counts how many were
        // started and how many still run.
        parts.makeAudioCapture = [this] {
            auto made = std::make_unique<FakeAudioCapture>(sound);
            std::lock_guard lock(m_mutex);
            captures << made.get();
            return made;
        };
        parts.makeMovieWriter = [this](const QString& path, const MovieWriterSettings& writerSettings) {
            auto made = std::make_unique<FakeMovieWriter>(path, writerSettings);
            // failFinish is copied when the writer is made, so a test must set writerFailsAtFinish
            // before it starts.
            made->failFinish = writerFailsAtFinish;
            std::lock_guard lock(m_mutex);
            writerPaths << path;
            return std::make_unique<CountingWriter>(std::move(made), m_framesWritten, writtenAudio,
                                                    finishHeld, writersAlive);
        };
        // These hooks read fixture fields on each call. A test changes the free space, clock,
        // probed movie or library problem by assigning the field.
        parts.freeBytes = [this](const QUrl&) { return freeBytes; };
        parts.now = [this] { return clock; };
        parts.probeMovie = [this](const QString&) { return partialMovie; };
        parts.movieFrame = [](const QString&, double) { return picture(QSize(16, 16)); };
        parts.mediaLibraryProblem = [this] { return mediaLibraryProblem; };
        // Records what the service had at that moment: its state, how many writers exist and
        // whether a result had been delivered.
        parts.limitRetention = [this] {
            memoryCalls << MemoryCall{MemoryCall::limit, service.state(), writersAlive->load(), delivered};
        };
        parts.releaseFreedMemory = [this] {
            memoryCalls << MemoryCall{MemoryCall::release, service.state(), writersAlive->load(), delivered};
        };
        return parts;
    }

    // The newest stream, or null before the first start.
    FakeScreenStream* stream() const { return streams.isEmpty() ? nullptr : streams.last(); }
    // The system-audio capture: the one reading the output's monitor.
    FakeAudioCapture* systemAudio() const
    {
        // Searches every capture made so far by the device it reads; the microphone capture reads
        // "mic" and is passed over.
        for (FakeAudioCapture* capture : captures) {
            if (capture->currentDevice() == QStringLiteral("out.monitor")) {
                return capture;
            }
        }
        return nullptr;
    }

    // Blocks until the start's task has finished; a thrown RecordingError reaches the caller.
    void startFullscreen(quint32 displayID = 1) { TaskWait::run(service.startFullscreen(displayID)); }
    // Returns the code of the RecordingError the start threw, or none if it started. Other
    // exceptions pass through.
    std::optional<Code> startFailure(std::function<QCoro::Task<>()> start)
    {
        try {
            TaskWait::run(start());
        } catch (const RecordingError& error) {
            return error.code();
        }
        return std::nullopt;
    }

    // Frames of the first monitor, a tenth of a second apart, one by one into the writer; through
    // the last fake stream unless another is given.
    void deliverFrames(int count, HeldScreenStream* held = nullptr)
    {
        // Each frame comes 0.1 s after the last and waits up to 5 s to be counted. An ASSERT
        // failing here returns from this helper, not from the test.
        for (int i = 0; i < count; ++i) {
            const int before = *m_framesWritten;
            m_pts += 0.1;
            if (held) {
                held->deliver({picture(held->outputSize()), MediaTime::fromSeconds(m_pts),
                               ScreenFrameStatus::complete});
            } else {
                stream()->deliver(
                    {picture(stream()->size), MediaTime::fromSeconds(m_pts), ScreenFrameStatus::complete});
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return *m_framesWritten > before; }, 5000));
        }
    }
    // The path of the last writer made, which is the recording's temporary file.
    QString lastWriterPath()
    {
        std::lock_guard lock(m_mutex);
        return writerPaths.last();
    }

    void stop() { TaskWait::run(service.stop()); }

    QList<RecordingAnalyticsClient::Event> events(const QString& name) const
    {
        // Runs queued events first, so analytics sent through the event loop are in the client's
        // list. Names are matched by suffix.
        QCoreApplication::processEvents();
        QList<RecordingAnalyticsClient::Event> found;
        for (const auto& event : analytics.client->events()) {
            if (event.name.endsWith(name)) {
                found << event;
            }
        }
        return found;
    }
    // The reason property of each recording_error event, in order.
    QStringList reasons() const
    {
        QStringList found;
        for (const auto& event : events(QStringLiteral("recording_error"))) {
            found << event.properties.value(QStringLiteral("reason")).toString();
        }
        return found;
    }
    QStringList filesInFolder() const { return QDir(folder.path()).entryList(QDir::Files, QDir::Name); }

    ScopedMemoryDefaults defaults;
    ScopedAnalytics analytics;
    QTemporaryDir folder;
    FakeDisplayServer* display = nullptr;
    std::shared_ptr<FakeAudioCapture::Server> sound = std::make_shared<FakeAudioCapture::Server>();
    // Minus one, for unknown free space, lets a start through; the free-space test sets real
    // values.
    qint64 freeBytes = -1;
    // The pretend clock the service reads. Its value sets the time in the movie names the tests
    // expect, and tests move it forward to make time pass.
    QDateTime clock = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30));
    bool writerFailsAtFinish = false;
    // What probeMovie reports for the movie a failed writer left; none means nothing playable.
    std::optional<MovieFileProbe::Info> partialMovie;
    // Read off the main thread, while the test waits for the start.
    std::optional<QString> mediaLibraryProblem;
    QList<FakeScreenStream*> streams;
    QList<FakeAudioCapture*> captures;
    // The files the writers were made for; the writers themselves go with their recording.
    QStringList writerPaths;
    AppSettings settings;
    std::shared_ptr<WrittenAudio> writtenAudio = std::make_shared<WrittenAudio>();
    // Setting this holds every writer inside finishWriting, as a hung disk would.
    std::shared_ptr<std::atomic<bool>> finishHeld = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> writersAlive = std::make_shared<std::atomic<int>>(0);
    // The allocator calls in order: what the service had made or let go of whenever it held freed
    // memory back or handed it back.
    struct MemoryCall {
        enum Kind { limit, release } kind;
        State state;
        int writersAlive;
        // onCompleted or onFailed had been called.
        bool delivered;
    };
    // Appended to by the platform's memory hooks; tests clear it before each case.
    QList<MemoryCall> memoryCalls;
    // Set by the tests' own callbacks, then copied into each memory call.
    bool delivered = false;
    std::shared_ptr<FakePermissionProbe> probe = FakePermissionProbe::withScreenAccess();
    PermissionService permissions{probe, PermissionService::Desktop{
                                             .askToRelaunch = [] { return false; },
                                             .showMessage = [](const QString&, const QString&) {},
                                             .openUrl = [](const QUrl&) { return true; },
                                             .startNewInstance = [] { return false; },
                                             .quit = [] {},
                                         }};
    // platform() runs here; its lambdas capture only this and reach the fixture's fields when they
    // are called.
    RecordingService service{settings, permissions, platform()};

private:
    std::unique_ptr<DisplayServer> m_previousDisplay;
    std::mutex m_mutex;
    std::shared_ptr<std::atomic<int>> m_framesWritten = std::make_shared<std::atomic<int>>(0);
    // Time of the last frame in seconds; the first frame is stamped 100.1.
    double m_pts = 100;
};

TEST_F(RecordingServiceTest, FreeSpaceBelowFiveHundredMebibytesRefusesTheStart)
{
    const struct {
        qint64 free;
        bool starts;
    } cases[] = {{524287999, false}, {524288000, true}, {-1, true}};
    for (const auto& c : cases) {
        freeBytes = c.free;
        const std::optional<Code> failure = startFailure([&] { return service.startFullscreen(1); });
        EXPECT_EQ(failure, c.starts ? std::nullopt : std::optional(Code::insufficientDiskSpace)) << c.free;
        EXPECT_EQ(service.state(), c.starts ? State::recording : State::idle) << c.free;
        // Also runs after a refused start, where it finds nothing to stop.
        stop();
    }
    // Only the one refused case reports this reason.
    EXPECT_EQ(reasons().count(QStringLiteral("insufficient_disk_space")), 1);
}

TEST_F(RecordingServiceTest, AreasAreMeasuredInThePixelsOfTheirDisplay)
{
    // Monitor 2 starts at x = 320 points and has two pixels per point.
    const struct {
        const char* name;
        std::optional<QRectF> rect;
        QSize pixels;
        std::optional<QRect> sourceRect;
    } cases[] = {
        {"a quarter point more rounds up, then to even", QRectF(330, 10, 100.25, 50), QSize(202, 100),
         QRect(20, 20, 202, 100)},
        {"less than a quarter point is still two pixels", QRectF(330, 10, 0.2, 0.2), QSize(2, 2),
         QRect(20, 20, 2, 2)},
        {"an overhang is cut to the display", QRectF(1732, 900, 200, 200), QSize(200, 164),
         QRect(2824, 1800, 200, 164)},
        {"a rectangle drawn backwards", QRectF(430, 60, -100, -50), QSize(200, 100), QRect(20, 20, 200, 100)},
        {"the whole display", std::nullopt, QSize(3024, 1964), std::nullopt},
    };
    // The first case worked through: x = 330 is 10 points into monitor 2, so 20 pixels, and 100.25
    // points are 200.5 pixels, rounded up to 201 and then to the even 202. The overhang begins
    // 1412 points in, at 2824 pixels, and is cut at the display's 3024 by 1964 pixels, leaving 200
    // by 164. The backwards rectangle first becomes 330, 10, 100, 50.
    for (const auto& c : cases) {
        if (c.rect) {
            TaskWait::run(service.startRegion(*c.rect, 2));
        } else {
            startFullscreen(2);
        }
        ASSERT_EQ(service.state(), State::recording) << c.name;
        // The whole display passes no source rectangle to the stream.
        EXPECT_EQ(stream()->configuration().sourceRect, c.sourceRect) << c.name;
        EXPECT_EQ(stream()->configuration().monitorID, 2u) << c.name;
        const auto started = events(QStringLiteral("recording_started"));
        // region_pixels is the measured width times height: 202 × 100 = 20200 in the first case.
        EXPECT_EQ(started.last().properties.value(QStringLiteral("region_pixels")).toLongLong(),
                  qint64(c.pixels.width()) * c.pixels.height())
            << c.name;
        stop();
    }
}

TEST_F(RecordingServiceTest, AStartThatCannotBeginLeavesNothingBehind)
{
    // The microphone is on, so each case also shows that a refused start opens none.
    settings.setRecordingMic(true);
    const struct {
        const char* name;
        std::function<QCoro::Task<>()> start;
        std::function<void()> arrange;
        Code code;
    } cases[] = {
        {"an area wholly on another display", [&] { return service.startRegion(QRectF(400, 10, 50, 50), 1); },
         [] {}, Code::sourceRectInvalid},
        {"an unknown display", [&] { return service.startFullscreen(9); }, [] {}, Code::displayNotFound},
        {"no display at all", [&] { return service.startFullscreen(1); },
         [&] { display->monitorsFailure = QStringLiteral("no X server"); }, Code::noShareableContent},
        {"no library to write movies with", [&] { return service.startFullscreen(1); },
         [&] {
             display->monitorsFailure.clear();
             mediaLibraryProblem = QStringLiteral("libavcodec.so.59: cannot open shared object file");
         },
         Code::mediaLibraryUnavailable},
    };
    for (const auto& c : cases) {
        // Arrangements persist from case to case: the display failure set for the third case is
        // cleared by the fourth.
        c.arrange();
        EXPECT_EQ(startFailure(c.start), c.code) << c.name;
        EXPECT_EQ(service.state(), State::idle) << c.name;
        // No stream was ever made.
        EXPECT_TRUE(streams.isEmpty()) << c.name;
        EXPECT_EQ(sound->capturesStarted, 0) << c.name << ": no microphone opened";
        EXPECT_TRUE(filesInFolder().isEmpty()) << c.name;
    }
    EXPECT_TRUE(events(QStringLiteral("recording_started")).isEmpty());
    // The library problem is logged once, with its text as given.
    EXPECT_EQ(LoggedMessages::containing(
                  QStringLiteral("the media library can't be loaded: libavcodec.so.59: cannot open "
                                 "shared object file"))
                  .size(),
              1);
}

TEST_F(RecordingServiceTest, AStreamThatFailsToStartIsCleanedUp)
{
    settings.setRecordingMic(true);
    // The stream is made during the start; its start fails.
    RecordingService failing{settings, permissions, [&] {
                                 RecordingService::Platform parts = platform();
                                 parts.makeScreenStream = [] {
                                     auto made = std::make_unique<FakeScreenStream>();
                                     made->startError = QStringLiteral("the display went away");
                                     return made;
                                 };
                                 return parts;
                             }()};
    try {
        TaskWait::run(failing.startFullscreen(1));
        ADD_FAILURE() << "the start must fail";
    } catch (const RecordingError& error) {
        EXPECT_EQ(error.code(), Code::streamStartFailed);
        EXPECT_EQ(error.detail(), QStringLiteral("the display went away"));
    }
    EXPECT_EQ(failing.state(), State::idle);
    EXPECT_FALSE(failing.micActive());
    EXPECT_FALSE(failing.systemAudioActive());
    // The captures it made are gone by now: the pretend server says whether one still runs.
    EXPECT_GT(sound->capturesStarted, 0);
    EXPECT_EQ(sound->capturesRunning, 0);
}

TEST_F(RecordingServiceTest, TheMicrophoneIsTakenOnlyWhenWantedAndAllowed)
{
    const struct {
        bool setting;
        MicAccess access;
        bool hasMic;
    } cases[] = {
        {true, MicAccess::granted, true},       {true, MicAccess::denied, false},
        {true, MicAccess::undetermined, false}, {true, MicAccess::unavailable, false},
        {false, MicAccess::granted, false},
    };
    // Only the setting on with access granted gives a microphone. Denied, undetermined,
    // unavailable, or the setting off all record without one.
    for (const auto& c : cases) {
        settings.setRecordingMic(c.setting);
        probe->microphone = c.access;
        startFullscreen();
        EXPECT_EQ(service.micActive(), c.hasMic) << c.setting << int(c.access);
        EXPECT_EQ(
            events(QStringLiteral("recording_started")).last().properties.value(QStringLiteral("has_mic")),
            QVariant(c.hasMic));
        stop();
    }
}

TEST_F(RecordingServiceTest, AStartRightAfterLaunchWaitsForTheSoundServersFirstAnswer)
{
    settings.setRecordingMic(true);
    // Launched a moment ago: the sound server has not said yet that there is a microphone.
    probe->microphoneKnown = false;
    probe->microphone = MicAccess::unavailable;
    // Answers "granted" after 200 ms, while the start below is waiting.
    QTimer::singleShot(200, [this] { probe->changeMicrophone(MicAccess::granted); });
    startFullscreen();
    EXPECT_TRUE(service.micActive());
    stop();

    // A server that stays silent holds the start up only briefly; it goes on without a microphone.
    probe->microphoneKnown = false;
    probe->microphone = MicAccess::unavailable;
    // This time nobody answers, so the start waits out microphoneAnswerWait.
    QElapsedTimer starting;
    starting.start();
    startFullscreen();
    EXPECT_EQ(service.state(), State::recording);
    EXPECT_FALSE(service.micActive());
    // The start took at least the whole wait before it went on.
    EXPECT_GE(starting.elapsed(), RecordingService::microphoneAnswerWait.count());
}

TEST_F(RecordingServiceTest, RecordingStartedNamesWhatIsRecorded)
{
    settings.setRecordingFrameRate(60);
    // 101 points at scale 1 become 102 pixels, the next even number, so region_pixels is 102 × 50
    // = 5100.
    TaskWait::run(service.startRegion(QRectF(10, 10, 101, 50), 1));
    const auto started = events(QStringLiteral("recording_started"));
    ASSERT_EQ(started.size(), 1);
    // System audio is on without the test asking, and the sound server accepts captures, so
    // has_system_audio is true.
    EXPECT_EQ(started[0].properties, (QVariantMap{{QStringLiteral("mode"), QStringLiteral("region")},
                                                  {QStringLiteral("has_system_audio"), true},
                                                  {QStringLiteral("has_mic"), false},
                                                  {QStringLiteral("fps"), 60},
                                                  {QStringLiteral("display_id"), qint64(1)},
                                                  {QStringLiteral("region_pixels"), qint64(102 * 50)}}));
    EXPECT_EQ(stream()->configuration().framesPerSecond, 60);
    EXPECT_TRUE(service.systemAudioActive());
    ASSERT_TRUE(systemAudio());
}

TEST_F(RecordingServiceTest, WithoutASoundServerTheRecordingGoesOnWithoutSystemAudio)
{
    // With the pretend server refusing, the recording runs without system audio and logs that
    // once.
    sound->refuses = true;
    startFullscreen();
    EXPECT_EQ(service.state(), State::recording);
    EXPECT_FALSE(service.systemAudioActive());
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("recording: system audio unavailable")).size(), 1);
    EXPECT_EQ(
        events(QStringLiteral("recording_started"))[0].properties.value(QStringLiteral("has_system_audio")),
        QVariant(false));
}

TEST_F(RecordingServiceTest, ALostOutputIsLoggedOnceAndTheRecordingGoesOn)
{
    startFullscreen();
    FakeAudioCapture* output = systemAudio();
    ASSERT_TRUE(output);
    // Losing a source other than the one it reads leaves system audio on.
    output->removeSource(QStringLiteral("mic"));
    QTest::qWait(50);
    EXPECT_TRUE(service.systemAudioActive()) << "another source went";
    output->removeSource(QStringLiteral("out.monitor"));
    // Losing the output's monitor turns system audio off within 3 s, while the recording goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.systemAudioActive(); }, 3000));
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("recording: system audio output went away")).size(),
              1);
    EXPECT_EQ(service.state(), State::recording);
    deliverFrames(3);
    std::optional<RecordingResult> completed;
    service.onCompleted = [&](const RecordingResult& result) { completed = result; };
    stop();
    ASSERT_TRUE(completed);
    // hadSystemAudio stays true: the recording had system audio before the output went.
    EXPECT_TRUE(completed->hadSystemAudio);
}

TEST_F(RecordingServiceTest, AStartWhileStartingOrStoppingIsRefused)
{
    int made = 0;
    HeldScreenStream* held = nullptr;
    RecordingService::Platform parts = platform();
    // Counts the streams made and keeps the latest, which the test answers by hand.
    parts.makeScreenStream = [&] {
        auto stream = std::make_unique<HeldScreenStream>();
        held = stream.get();
        ++made;
        return stream;
    };
    RecordingService gated{settings, permissions, parts};

    QCoro::Task<> first = gated.startFullscreen(1);
    // The start has asked the stream and is waiting for its answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held && held->isStarting(); }, 3000));
    // The state becomes recording only after the stream's start completes.
    EXPECT_EQ(gated.state(), State::idle) << "still awaiting the stream";
    // A second start in that window is refused and makes no second stream.
    EXPECT_EQ(startFailure([&] { return gated.startFullscreen(1); }), Code::alreadyRecording);
    held->completeStart();
    TaskWait::run(std::move(first));
    EXPECT_EQ(gated.state(), State::recording);
    EXPECT_EQ(made, 1) << "one pipeline only";

    // The stop waits for the stream's stop, which leaves the service in stopping.
    QCoro::Task<> stopping = gated.stop();
    ASSERT_TRUE(held->isStopping());
    EXPECT_EQ(gated.state(), State::stopping);
    EXPECT_EQ(startFailure([&] { return gated.startFullscreen(1); }), Code::alreadyRecording);
    held->completeStop();
    TaskWait::run(std::move(stopping));
    EXPECT_EQ(gated.state(), State::idle);
    QCoro::Task<> again = gated.startFullscreen(1);
    // After a full stop, a new start makes a second stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return made == 2 && held->isStarting(); }, 3000));
    held->completeStart();
    TaskWait::run(std::move(again));
    EXPECT_EQ(gated.state(), State::recording) << "a new start once idle";
    // Ends the second recording before the test ends.
    QCoro::Task<> ending = gated.stop();
    held->completeStop();
    TaskWait::run(std::move(ending));
}

TEST_F(RecordingServiceTest, PausesAreLeftOutOfTheElapsedTime)
{
    startFullscreen();
    // The service reads elapsed time from the pretend clock; the short waits let queued updates
    // run.
    clock = clock.addSecs(2);
    QTest::qWait(300);
    EXPECT_DOUBLE_EQ(service.elapsedSeconds(), 2.0);
    const struct {
        int pauseSeconds;
        int recordSecondsAfter;
    } pauses[] = {{3, 1}, {5, 1}};
    // Worked through: 2 s; then 3 s paused and 1 s recorded gives 3; then 5 s paused and 1 s
    // recorded gives 4.
    double expected = 2.0;
    for (const auto& p : pauses) {
        service.pause();
        EXPECT_EQ(service.state(), State::paused);
        clock = clock.addSecs(p.pauseSeconds);
        QTest::qWait(300);
        EXPECT_DOUBLE_EQ(service.elapsedSeconds(), expected) << "does not move while paused";
        service.resume();
        clock = clock.addSecs(p.recordSecondsAfter);
        expected += p.recordSecondsAfter;
        QTest::qWait(300);
        EXPECT_DOUBLE_EQ(service.elapsedSeconds(), expected);
    }
    // Two pauses made by the user.
    EXPECT_EQ(service.pausedCount(), 2);
    // A resume while already recording adds no event.
    service.resume();
    EXPECT_EQ(events(QStringLiteral("recording_paused")).size(), 2);
    EXPECT_EQ(events(QStringLiteral("recording_resumed")).size(), 2)
        << "a resume while recording does nothing";
}

TEST_F(RecordingServiceTest, MuteSwitches)
{
    startFullscreen();
    QSignalSpy micChanges(&service, &RecordingService::micActiveChanged);
    service.setMicMuted(true);
    // With no microphone in this recording, muting it emits nothing.
    EXPECT_EQ(micChanges.count(), 0) << "no microphone in this recording: nothing changes";
    EXPECT_FALSE(service.micActive());

    // A buffer at level 0.5, so the meter shows something before muting.
    systemAudio()->deliver(tone());
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.systemAudioLevel() > 0; }, 3000));
    service.setSystemAudioMuted(true);
    EXPECT_FALSE(service.systemAudioActive());
    // The level drops as soon as it is muted, not at the next meter tick.
    EXPECT_EQ(service.systemAudioLevel(), 0.0f) << "at once";
    service.setSystemAudioMuted(false);
    EXPECT_TRUE(service.systemAudioActive());
    stop();

    // A second recording, this time with a microphone.
    settings.setRecordingMic(true);
    startFullscreen();
    ASSERT_TRUE(service.micActive());
    service.setMicMuted(true);
    EXPECT_FALSE(service.micActive());
    EXPECT_EQ(service.micLevel(), 0.0f);
    service.setMicMuted(false);
    EXPECT_TRUE(service.micActive());
}

TEST_F(RecordingServiceTest, TheSystemAudioSwitchTurnsOnlyACaptureOn)
{
    const struct {
        const char* name;
        bool setting;
        bool serverRefuses;
        bool outputGoes;
        bool onAfterToggling;
    } rows[] = {
        {"captured", true, false, false, true},
        {"off in Settings", false, false, false, false},
        {"no sound server", true, true, false, false},
        {"its output went away", true, false, true, false},
    };
    for (const auto& row : rows) {
        settings.setRecordingSystemAudio(row.setting);
        sound->refuses = row.serverRefuses;
        startFullscreen();
        if (row.outputGoes) {
            // The system-audio capture is this recording's only one; earlier ones are gone.
            captures.last()->removeSource(QStringLiteral("out.monitor"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !service.systemAudioActive(); }, 3000)) << row.name;
        }
        // The SYS button twice: off, then on again.
        service.setSystemAudioMuted(service.systemAudioActive());
        service.setSystemAudioMuted(service.systemAudioActive());
        EXPECT_EQ(service.systemAudioActive(), row.onAfterToggling) << row.name;
        stop();
        // The value the recording ended with is kept after the stop.
        EXPECT_EQ(service.systemAudioActive(), row.onAfterToggling) << row.name << ", after the stop";
        service.setSystemAudioMuted(false);
        // Unmuting while idle still leaves it off.
        EXPECT_FALSE(service.systemAudioActive()) << row.name << ": nothing is captured while idle";
    }
}

TEST_F(RecordingServiceTest, MetersAreWrittenOnlyWhenTheyChange)
{
    startFullscreen();
    QSignalSpy system(&service, &RecordingService::systemAudioLevelChanged);
    QSignalSpy mic(&service, &RecordingService::micLevelChanged);
    // 450 ms of silence.
    QTest::qWait(450);
    EXPECT_EQ(system.count(), 0) << "silence for four ticks";
    systemAudio()->deliver(tone(0.5f));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.systemAudioLevel() > 0; }, 3000));
    QTest::qWait(450);
    // The level signal fires once per change, not once per tick.
    EXPECT_EQ(system.count(), 1) << "one buffer, one level, however many ticks";
    EXPECT_FLOAT_EQ(service.systemAudioLevel(), 0.5f);
    EXPECT_EQ(mic.count(), 0);
}

TEST_F(RecordingServiceTest, ALostMicrophoneIsReportedOnceAndLosesNoSystemAudio)
{
    settings.setRecordingMic(true);
    int dropped = 0;
    service.onMicDropped = [&] { ++dropped; };
    startFullscreen();
    ASSERT_TRUE(service.micActive());
    FakeAudioCapture* microphone = nullptr;
    // The microphone capture is the one reading "mic".
    for (FakeAudioCapture* capture : captures) {
        if (capture->currentDevice() == QStringLiteral("mic")) {
            microphone = capture;
        }
    }
    ASSERT_TRUE(microphone);
    // One frame goes to the writer before any audio.
    deliverFrames(1);

    // System audio in tenths of a second, stamped one after the other; each sample tells which
    // delivered frame it is. The microphone says something silent, then is unplugged.
    const MediaTime first = MonotonicClock::now();
    // Frames of system audio delivered so far; it is also the first frame index of the next
    // buffer.
    qint64 systemFrames = 0;
    const auto deliverSystemAudio = [&] {
        std::vector<float> samples(4800 * 2);
        for (size_t i = 0; i < 4800; ++i) {
            // Each left and right sample is its own frame index divided by 10^7, so frame 4800
            // holds 0.00048. The check at the end can then tell which frame any written sample
            // came from.
            samples[i * 2] = samples[i * 2 + 1] = float(systemFrames + qint64(i)) / 1e7f;
        }
        systemAudio()->deliver(
            AudioSampleBuffer::fromInterleavedFloats(samples, 2, 48000, first.plus(systemFrames, 48000)));
        systemFrames += 4800;
    };
    // 64 silent microphone frames, stamped at the same start time.
    microphone->deliver(
        AudioSampleBuffer::fromInterleavedFloats(std::vector<float>(64 * 2, 0.0f), 2, 48000, first));
    deliverSystemAudio();
    // The source is removed twice; the second removal must not count as a second drop.
    microphone->removeSource(QStringLiteral("mic"));
    microphone->removeSource(QStringLiteral("mic"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.micDropped(); }, 3000));
    EXPECT_FALSE(service.micActive());
    EXPECT_EQ(dropped, 1);

    // System audio keeps coming while no mixed audio does: after 2 s the mix is bypassed.
    QElapsedTimer elapsed;
    elapsed.start();
    // Delivers a tenth of a second of audio every 100 ms, for at most 8 s, until the starved-mix
    // reason is reported.
    while (!reasons().contains(QStringLiteral("mic_mix_graph_starved_recoverable")) &&
           elapsed.elapsed() < 8000) {
        deliverSystemAudio();
        QTest::qWait(100);
    }
    // Exactly these two reasons, in this order.
    EXPECT_EQ(reasons(), (QStringList{QStringLiteral("mic_disconnected_mid_record"),
                                      QStringLiteral("mic_mix_graph_starved_recoverable")}));
    EXPECT_TRUE(service.micDropped()) << "to the end of the recording";
    EXPECT_EQ(dropped, 1);
    // Five more buffers after the mix was bypassed.
    for (int i = 0; i < 5; ++i) {
        deliverSystemAudio();
    }
    stop();

    // What the writer took is the delivered system audio, frame for frame, without a gap.
    std::lock_guard lock(writtenAudio->lock);
    // Walks every written buffer in order, keeping a running frame index.
    qint64 frame = 0;
    for (const AudioSampleBuffer& buffer : writtenAudio->buffers) {
        // Each buffer must start where the previous one ended, to within a microsecond.
        ASSERT_NEAR(buffer.pts.seconds(), first.plus(frame, 48000).seconds(), 1e-6) << "at frame " << frame;
        const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
        for (qint64 i = 0; i < buffer.frameCount; ++i, ++frame) {
            // Each left sample must be the value delivered for that frame, so nothing was dropped,
            // repeated or mixed in.
            ASSERT_EQ(samples[i * 2], float(frame) / 1e7f) << "frame " << frame;
        }
    }
    // Every delivered frame was written.
    EXPECT_EQ(frame, systemFrames);
}

TEST_F(RecordingServiceTest, SleepPausesAndWakeResumesOnlyThePauseSleepMade)
{
    FakeSleepMonitor monitor;
    service.setSleepMonitor(&monitor);
    startFullscreen();

    // A sleep pauses the recording, and the wake resumes it.
    monitor.simulateSleep();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.state() == State::paused; }, 3000));
    monitor.simulateWake();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.state() == State::recording; }, 3000));

    // A pause the user made is left alone by the next wake.
    service.pause();
    monitor.simulateSleep();
    monitor.simulateWake();
    QTest::qWait(100);
    EXPECT_EQ(service.state(), State::paused) << "the user's pause outlives the sleep";
    // The sleep's pause and the user's both count.
    EXPECT_EQ(service.pausedCount(), 2);

    stop();
    startFullscreen();
    monitor.simulateSleep();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.state() == State::paused; }, 3000));
    // After the stop, a wake has nothing to resume and the service stays idle.
    stop();
    monitor.simulateWake();
    QTest::qWait(100);
    EXPECT_EQ(service.state(), State::idle) << "no observers once stopped";
}

// How a recording ends, row by row.
TEST_F(RecordingServiceTest, FinalizeDeliversTheMovieOrTheReason)
{
    struct Row {
        const char* name;
        int frames = 10;
        bool writerFails = false;
        // Bytes of movie on disk when the writer failed part-way.
        qint64 partialBytes = 0;
        std::optional<MovieFileProbe::Info> partial;
        std::optional<Code> failure;
        std::optional<double> recovered;
    };
    // 5.26 s of playable h264 at 320 by 240. The two copies below drop the video track or cut the
    // length to 0.3 s.
    const MovieFileProbe::Info playable{QSize(320, 240), 5.26, true, false, QStringLiteral("h264"), {}};
    MovieFileProbe::Info noVideo = playable;
    noVideo.hasVideo = false;
    MovieFileProbe::Info tooShort = playable;
    tooShort.durationSeconds = 0.3;
    // Rows with a failing writer write partialBytes over the temporary file before the stop, so
    // the service finds that much on disk.
    const Row rows[] = {
        {"no frames", 0, false, 0, std::nullopt, Code::recordingTooShort, std::nullopt},
        {"a finished movie", 10, false, 0, std::nullopt, std::nullopt, std::nullopt},
        {"5.26 s kept of a failed writer", 10, true, 100000, playable, std::nullopt, 5.26},
        {"4096 bytes are not kept", 10, true, 4096, playable, Code::writerSetupFailed, std::nullopt},
        {"no video track is not kept", 10, true, 100000, noVideo, Code::writerSetupFailed, std::nullopt},
        {"0.3 s is not kept", 10, true, 100000, tooShort, Code::writerSetupFailed, std::nullopt},
    };
    for (const Row& row : rows) {
        writerFailsAtFinish = row.writerFails;
        partialMovie = row.partial;
        std::optional<RecordingResult> completed;
        std::optional<RecordingError> failed;
        // The callbacks check that the service is already idle when it delivers.
        service.onCompleted = [&](const RecordingResult& result) {
            EXPECT_EQ(service.state(), State::idle) << row.name;
            completed = result;
        };
        service.onFailed = [&](const RecordingError& error) {
            EXPECT_EQ(service.state(), State::idle) << row.name;
            failed = error;
        };
        startFullscreen();
        deliverFrames(row.frames);
        if (row.partialBytes > 0) {
            QFile file(lastWriterPath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(row.partialBytes, 'x'));
        }
        stop();
        if (row.failure) {
            ASSERT_TRUE(failed) << row.name;
            EXPECT_EQ(failed->code(), *row.failure) << row.name;
            EXPECT_FALSE(completed) << row.name;
        } else {
            ASSERT_TRUE(completed) << row.name;
            EXPECT_FALSE(failed) << row.name;
            // Only the salvaged row reports a recovered length, the probe's 5.26 s.
            EXPECT_EQ(completed->recoveredPartialSeconds, row.recovered) << row.name;
            EXPECT_TRUE(completed->fileURL.toLocalFile().endsWith(QStringLiteral(".mp4"))) << row.name;
            EXPECT_FALSE(completed->fileURL.toLocalFile().contains(QStringLiteral(".tmp."))) << row.name;
            EXPECT_FALSE(completed->posterFrame.isNull()) << row.name;
            EXPECT_EQ(completed->displayID, 1u);
            EXPECT_EQ(completed->mode, CaptureMode::videoFullscreen);
        }
        // Empties the folder so the next row starts clean.
        for (const QString& name : filesInFolder()) {
            QFile::remove(QDir(folder.path()).filePath(name));
        }
    }
    // The log gives the recovered length to one decimal, so 5.26 s shows as 5.3s.
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("recovered 5.3s playable partial")).size(), 1);
    EXPECT_EQ(DiagnosticUploader::shared().lastRecordingCodec, QStringLiteral("h264/mp4"));

    // Two rows complete, giving two stopped and two saved events; the second stopped event is the
    // salvaged one.
    const auto stopped = events(QStringLiteral("recording_stopped"));
    ASSERT_EQ(stopped.size(), 2);
    EXPECT_EQ(stopped[1].properties.value(QStringLiteral("finalize_recovered")), QVariant(true));
    EXPECT_EQ(events(QStringLiteral("recording_saved")).size(), 2);
    // Four rows fail: first the empty recording, then the writer that fails at finish.
    const auto failures = events(QStringLiteral("recording_failed"));
    ASSERT_EQ(failures.size(), 4);
    EXPECT_EQ(failures[0].properties.value(QStringLiteral("reason")),
              QVariant(QStringLiteral("no_frames_before_stop")));
    EXPECT_EQ(failures[1].properties.value(QStringLiteral("reason")),
              QVariant(QStringLiteral("writer_finalize_failed")));
    EXPECT_EQ(reasons().first(), QStringLiteral("no_frames_before_stop"));
    // The error event carries the reason alone.
    EXPECT_EQ(events(QStringLiteral("recording_error")).first().properties.size(), 1);
}

TEST_F(RecordingServiceTest, FreedMemoryIsHeldBackOnlyWhileRecordingAndHandedBackOnceItIsGone)
{
    service.onCompleted = [&](const RecordingResult&) { delivered = true; };
    service.onFailed = [&](const RecordingError&) { delivered = true; };
    const struct {
        const char* name;
        int frames;
    } cases[] = {{"a finished movie", 10}, {"a recording without frames", 0}};
    for (const auto& c : cases) {
        memoryCalls.clear();
        delivered = false;
        startFullscreen();
        // One limit call at the start, made before any writer exists.
        ASSERT_EQ(memoryCalls.size(), 1) << c.name;
        EXPECT_EQ(memoryCalls[0].kind, MemoryCall::limit) << c.name;
        EXPECT_EQ(memoryCalls[0].writersAlive, 0) << c.name << ": before the writer is made";
        deliverFrames(c.frames);
        // Frames add no calls.
        EXPECT_EQ(memoryCalls.size(), 1) << c.name << ": nothing more while recording";
        stop();
        // One release at the stop, once the service is idle, no writer exists and the result has
        // been delivered.
        ASSERT_EQ(memoryCalls.size(), 2) << c.name;
        EXPECT_EQ(memoryCalls[1].kind, MemoryCall::release) << c.name;
        EXPECT_EQ(memoryCalls[1].state, State::idle) << c.name;
        EXPECT_EQ(memoryCalls[1].writersAlive, 0) << c.name << ": the writer and its encoder are gone first";
        EXPECT_TRUE(memoryCalls[1].delivered) << c.name;
    }
}

TEST_F(RecordingServiceTest, AStartThatFailsLetsTheAllocatorKeepFreedBlocksAgain)
{
    const struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"no display at all", [&] { display->monitorsFailure = QStringLiteral("no X server"); }},
        {"no library to write movies with",
         [&] {
             display->monitorsFailure.clear();
             mediaLibraryProblem = QStringLiteral("libavcodec.so.59: cannot open shared object file");
         }},
    };
    for (const auto& c : cases) {
        memoryCalls.clear();
        c.arrange();
        ASSERT_TRUE(startFailure([&] { return service.startFullscreen(1); })) << c.name;
        // Otherwise every capture until the next recording would fault its buffers in afresh.
        ASSERT_EQ(memoryCalls.size(), 2) << c.name;
        EXPECT_EQ(memoryCalls[0].kind, MemoryCall::limit) << c.name;
        EXPECT_EQ(memoryCalls[1].kind, MemoryCall::release) << c.name;
        EXPECT_EQ(memoryCalls[1].state, State::idle) << c.name;
    }
    memoryCalls.clear();
    mediaLibraryProblem.reset();
    startFullscreen();
    // Refused because a recording is under way, and it adds no memory call.
    EXPECT_TRUE(startFailure([&] { return service.startFullscreen(1); })) << "a second start while recording";
    EXPECT_EQ(memoryCalls.size(), 1) << "the refused start leaves the recording's limit alone";
    stop();
}

TEST_F(RecordingServiceTest, AStopWhileIdleOrStoppingDoesNothing)
{
    int callbacks = 0;
    service.onCompleted = [&](const RecordingResult&) { ++callbacks; };
    service.onFailed = [&](const RecordingError&) { ++callbacks; };
    // A stop while idle delivers nothing.
    stop();
    EXPECT_EQ(callbacks, 0);
    startFullscreen();
    deliverFrames(5);
    QCoro::Task<> first = service.stop();
    // A second stop while the first is under way does nothing; only the first delivers.
    stop();
    TaskWait::run(std::move(first));
    EXPECT_EQ(callbacks, 1);
}

TEST_F(RecordingServiceTest, ATakenNameIsNeverReplaced)
{
    startFullscreen();
    deliverFrames(5);
    // Something took the final name after the start reserved it.
    const QString reserved =
        QString(lastWriterPath()).replace(QStringLiteral(".tmp.mp4"), QStringLiteral(".mp4"));
    // The reserved final name is the temporary path without ".tmp". A file put there after the
    // start must survive the stop.
    QFile other(reserved);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("someone else's movie");
    other.close();
    std::optional<RecordingResult> completed;
    service.onCompleted = [&](const RecordingResult& result) { completed = result; };
    stop();
    ASSERT_TRUE(completed);
    // The movie takes the next number, " (2)", instead.
    EXPECT_EQ(completed->fileURL.toLocalFile(),
              QString(reserved).replace(QStringLiteral(".mp4"), QStringLiteral(" (2).mp4")));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("someone else's movie"));

    // A QuickTime movie under a name reserved as .mp4 takes the next free number as a .mov too.
    const QString mov = QDir(folder.path()).filePath(QStringLiteral("Clip.mov"));
    // An empty Clip.mov exists, so its free name is Clip (2).mov. Free.mov does not exist and
    // comes back unchanged.
    QFile(mov).open(QIODevice::WriteOnly);
    EXPECT_EQ(RecordingService::freeName(QUrl::fromLocalFile(mov)).toLocalFile(),
              QDir(folder.path()).filePath(QStringLiteral("Clip (2).mov")));
    const QString free = QDir(folder.path()).filePath(QStringLiteral("Free.mov"));
    EXPECT_EQ(RecordingService::freeName(QUrl::fromLocalFile(free)).toLocalFile(), free);
}

// The sound server's client narrows the process's mask around a recording's start, on its own
// threads; the movie and the recordings folder made for it still get the user's permissions.
TEST_F(RecordingServiceTest, TheMovieHasTheUsersPermissionsWhateverTheMaskAtItsStart)
{
    // Two folder levels that do not exist yet; they are made at the start.
    const QString videos = folder.filePath(QStringLiteral("Videos/Quillshot"));
    settings.setRecordingSavePath(videos);
    {
        const NarrowedUmask narrowed;
        startFullscreen();
        deliverFrames(3);
        EXPECT_EQ(NarrowedUmask::modeOf(lastWriterPath()), "0644") << "made while the mask was narrowed";
    }
    std::optional<RecordingResult> completed;
    service.onCompleted = [&](const RecordingResult& result) { completed = result; };
    stop();
    ASSERT_TRUE(completed);
    EXPECT_EQ(NarrowedUmask::modeOf(completed->fileURL.toLocalFile()), "0644");
    // Both folders that were made get 0755, though the mask was narrowed at the start.
    EXPECT_EQ(NarrowedUmask::modeOf(videos), "0755");
    EXPECT_EQ(NarrowedUmask::modeOf(folder.filePath(QStringLiteral("Videos"))), "0755");
}

TEST_F(RecordingServiceTest, TheStopReportsTimeWithoutPausesAndWhereTheMovieWent)
{
    const struct {
        const char* name;
        int spanSeconds;
        int pausedSeconds;
        QString folder;
        qint64 duration;
        QString pathType;
    } rows[] = {
        {"40 s with 30 s paused up to the stop", 40, 30, {}, 10, QStringLiteral("custom")},
        {"a span shorter than its pause", 0, 2, {}, 0, QStringLiteral("custom")},
        {"the default folder", 5, 0, AppSettings::defaultRecordingSavePath(), 5, QStringLiteral("default")},
        {"the default folder with a slash", 5, 0, AppSettings::defaultRecordingSavePath() + QLatin1Char('/'),
         5, QStringLiteral("default")},
    };
    // The first row worked through: the clock moves 10 s, the recording pauses, the clock moves 30
    // s more, and the stop reports 10. In the second row the clock moves back 2 s before a 2 s
    // pause, and the reported duration is 0.
    for (const auto& row : rows) {
        // An empty folder field keeps the path set by the rows before it.
        if (!row.folder.isEmpty()) {
            settings.setRecordingSavePath(row.folder);
        }
        startFullscreen();
        deliverFrames(5);
        clock = clock.addSecs(row.spanSeconds - row.pausedSeconds);
        if (row.pausedSeconds > 0) {
            service.pause();
            clock = clock.addSecs(row.pausedSeconds);
        }
        stop();
        const auto stopped = events(QStringLiteral("recording_stopped"));
        ASSERT_FALSE(stopped.isEmpty()) << row.name;
        EXPECT_EQ(stopped.last().properties.value(QStringLiteral("duration_sec")).toLongLong(), row.duration)
            << row.name;
        // The default recordings folder, with or without a trailing slash, is reported as default;
        // any other folder as custom.
        EXPECT_EQ(events(QStringLiteral("recording_saved"))
                      .last()
                      .properties.value(QStringLiteral("save_path_type")),
                  QVariant(row.pathType))
            << row.name;
    }
}

TEST_F(RecordingServiceTest, AFolderThatCannotBeMadeIsLogged)
{
    // A plain file named "file" keeps "file/..." from being made as a folder.
    QFile blocker(folder.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    settings.setRecordingSavePath(folder.filePath(QStringLiteral("file/Quillshot")));
    // The start still goes on; only the log records the problem.
    startFullscreen();
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("recording: could not create the recordings folder"))
                  .size(),
              1);
}

TEST_F(RecordingServiceTest, AQuitFinishesTheMovieUnderItsFinalNameAndPresentsNothing)
{
    // The name the pretend clock gives. A quit must leave this final name, never the temporary
    // one.
    const QString finalName = QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.mp4");
    const struct {
        const char* name;
        std::function<void(RecordingService&)> before;
    } rows[] = {
        {"while recording", [](RecordingService&) {}},
        {"while paused", [](RecordingService& quitting) { quitting.pause(); }},
        {"while a stop is under way",
         [this](RecordingService& quitting) {
             // Held in its last write, or the stop could be over before the quit comes.
             *finishHeld = true;
             // The stop's task is not awaited, and the held writer keeps the service in stopping
             // until the flag is cleared.
             quitting.stop();
             EXPECT_EQ(quitting.state(), State::stopping);
             *finishHeld = false;
         }},
    };
    for (const auto& row : rows) {
        // A new service per row, so each quit begins with a fresh recording.
        RecordingService quitting(settings, permissions, platform());
        int presented = 0;
        startCountingWhatItPresents(quitting, presented);
        row.before(quitting);
        EXPECT_TRUE(quitting.finishBeforeQuit(std::chrono::seconds(10))) << row.name;
        EXPECT_EQ(quitting.state(), State::idle) << row.name;
        EXPECT_EQ(filesInFolder(), QStringList{finalName}) << row.name;
        // Lets queued callbacks run; none of them may present anything.
        QTest::qWait(50);
        EXPECT_EQ(presented, 0) << row.name << ": no preview or alert while quitting";
        QFile::remove(QDir(folder.path()).filePath(finalName));
    }
    // One save per row.
    EXPECT_EQ(events(QStringLiteral("recording_saved")).size(), 3);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("recording: saved at quit: ")).size(), 3);

    RecordingService idle(settings, permissions, platform());
    // An idle service has nothing to finish and reports success.
    EXPECT_TRUE(idle.finishBeforeQuit(std::chrono::seconds(10))) << "nothing to finish";
}

TEST_F(RecordingServiceTest, NothingRecordedIsDeletedWhenTheQuitCannotWaitForTheWriter)
{
    // Held in an optional so the test can destroy it and make another in place.
    std::optional<RecordingService> quitting(std::in_place, settings, permissions, platform());
    TaskWait::run(quitting->startFullscreen(1));
    deliverFrames(5);
    const QString temporary = QFileInfo(lastWriterPath()).fileName();
    *finishHeld = true;
    // With the writer held, 300 ms runs out; the call reports failure and leaves the temporary
    // file.
    EXPECT_FALSE(quitting->finishBeforeQuit(std::chrono::milliseconds(300)));
    EXPECT_EQ(filesInFolder(), QStringList{temporary}) << "the movie keeps its temporary name";
    EXPECT_EQ(
        LoggedMessages::containing(QStringLiteral("could not be finished within 300 ms of the quit")).size(),
        1);
    // The writer comes back after all: the stop goes on to its end.
    *finishHeld = false;
    // Releasing the writer lets the stop run to its end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitting->state() == State::idle; }, 10000));
    EXPECT_EQ(filesInFolder().size(), 1);
    quitting.reset();

    // A service that goes while recording (no stop asked) closes the movie and keeps it.
    quitting.emplace(settings, permissions, platform());
    TaskWait::run(quitting->startFullscreen(1));
    deliverFrames(5);
    const QString kept = QFileInfo(lastWriterPath()).fileName();
    // Destroying a service mid-recording keeps its movie on disk under the temporary name.
    quitting.reset();
    EXPECT_TRUE(filesInFolder().contains(kept));
}

// When the X server goes away the event loop never runs again; the movie is finished by
// blocking waits alone. Every check below comes before the test runs any event.
TEST_F(RecordingServiceTest, WithoutTheEventLoopTheMovieStillGetsItsFinalName)
{
    const ScopedQuit quit(true);
    const QString finalName = QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.mp4");
    const QString numbered = QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30 (2).mp4");
    const QString temporary = QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.tmp.mp4");
    const MovieFileProbe::Info playable{QSize(320, 240), 5.26, true, false, QStringLiteral("h264"), {}};
    // What a writer that failed in its last write left of the movie.
    const auto leavePart = [this](RecordingService&) {
        QFile file(lastWriterPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(100000, 'x'));
    };
    struct Row {
        const char* name;
        std::function<void(RecordingService&)> before;
        QStringList files;
        // How the logged path ends (the log hides the folder); none when nothing could be kept.
        std::optional<QString> movieEnd;
        bool writerFails = false;
        std::optional<MovieFileProbe::Info> partial;
    };
    // Six ways a quit can find a recording, each with the files it must leave and how the logged
    // path ends.
    const Row rows[] = {
        {"while recording", [](RecordingService&) {}, {finalName}, QStringLiteral("10.20.30.mp4")},
        {"while paused",
         [](RecordingService& quitting) { quitting.pause(); },
         {finalName},
         QStringLiteral("10.20.30.mp4")},
        {"while its stop waits for the writer",
         [this](RecordingService& quitting) {
             // The writer answers only once the stop waits for it, and the stop could hear of it
             // only through the event loop.
             *finishHeld = true;
             quitting.stop();
             EXPECT_EQ(quitting.state(), State::stopping);
             *finishHeld = false;
         },
         {finalName},
         QStringLiteral("10.20.30.mp4")},
        {"with its final name taken meanwhile",
         [this](RecordingService&) {
             QFile other(
                 QString(lastWriterPath()).replace(QStringLiteral(".tmp.mp4"), QStringLiteral(".mp4")));
             ASSERT_TRUE(other.open(QIODevice::WriteOnly));
             other.write("someone else's movie");
         },
         {numbered, finalName},
         QStringLiteral("10.20.30 (2).mp4")},
        {"with a playable part of a failed writer",
         leavePart,
         {finalName},
         QStringLiteral("10.20.30.mp4"),
         true,
         playable},
        {"with nothing playable of a failed writer",
         leavePart,
         {temporary},
         std::nullopt,
         true,
         std::nullopt},
    };
    for (const Row& row : rows) {
        writerFailsAtFinish = row.writerFails;
        partialMovie = row.partial;
        RecordingService quitting(settings, permissions, platform());
        int presented = 0;
        startCountingWhatItPresents(quitting, presented);
        row.before(quitting);
        // Rows that keep a movie expect the saved line; the last row expects the line saying
        // nothing could be saved.
        const QString outcomeLine = row.movieEnd
                                        ? QStringLiteral("recording: saved at quit: ")
                                        : QStringLiteral("recording: nothing could be saved at quit");
        // The log keeps earlier rows' lines, so counts are taken relative to this one.
        const qsizetype loggedBefore = loggedAtOnce(outcomeLine).size();

        // Made before the finish, so its queued call shows whether finishWithoutEventLoop ran any
        // event pass.
        const EventLoopWatch loop;
        EXPECT_TRUE(quitting.finishWithoutEventLoop(std::chrono::seconds(10))) << row.name;
        // Not one event ran, so everything was done by blocking waits.
        ASSERT_FALSE(loop.ran()) << row.name;
        EXPECT_EQ(quitting.state(), State::idle) << row.name;
        EXPECT_EQ(filesInFolder(), row.files) << row.name;
        const QStringList logged = loggedAtOnce(outcomeLine);
        ASSERT_EQ(logged.size(), loggedBefore + 1) << row.name;
        if (row.movieEnd) {
            // The logged path ends with the movie's name, the numbered one when the final name was
            // taken.
            EXPECT_TRUE(logged.last().endsWith(QStringLiteral(" at ") + *row.movieEnd))
                << row.name << qPrintable(logged.last());
        }

        // Whatever was suspended resumes now and leaves the movie alone.
        QTest::qWait(100);
        // After the event pass, the files are as the finish left them.
        EXPECT_EQ(filesInFolder(), row.files) << row.name;
        EXPECT_EQ(loggedAtOnce(outcomeLine).size(), loggedBefore + 1) << row.name;
        EXPECT_EQ(presented, 0) << row.name;
        for (const QString& name : filesInFolder()) {
            QFile::remove(QDir(folder.path()).filePath(name));
        }
    }
    // No stop was recorded for any row.
    EXPECT_TRUE(events(QStringLiteral("recording_stopped")).isEmpty()) << "no stop ran on";
    EXPECT_TRUE(events(QStringLiteral("recording_failed")).isEmpty()) << "no stop ran on";

    RecordingService idle(settings, permissions, platform());
    EXPECT_TRUE(idle.finishWithoutEventLoop(std::chrono::seconds(10))) << "nothing to finish";
}

TEST_F(RecordingServiceTest, WithoutTheEventLoopAStartOrStopWaitingForTheStreamLosesNothing)
{
    const ScopedQuit quit(true);
    const QString finalName = QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.mp4");
    HeldScreenStream* held = nullptr;
    RecordingService::Platform parts = platform();
    // Each service gets a HeldScreenStream that the test answers by hand.
    parts.makeScreenStream = [&] {
        auto made = std::make_unique<HeldScreenStream>();
        held = made.get();
        return made;
    };
    // Waits until the service has asked the stream to start.
    const auto awaitStreamStart = [&] {
        EXPECT_TRUE(QTest::qWaitFor([&] { return held && held->isStarting(); }, 3000));
    };
    const struct {
        const char* name;
        // Leaves the service waiting on the stream; returns what waits.
        std::function<QCoro::Task<>(RecordingService&)> suspend;
        // The stream answers after all.
        std::function<void()> answer;
        QStringList files;
        // How what waited ends once it resumes.
        std::optional<Code> resumedFailure;
    } rows[] = {
        {"a start before anything was recorded",
         [&](RecordingService& quitting) { return quitting.startFullscreen(1); },
         [&] {
             awaitStreamStart();
             held->completeStart();
         },
         {},
         Code::streamStartFailed},
        {"a start whose stream already delivers",
         [&](RecordingService& quitting) {
             // Frames flow before the start completes, so there is a movie to save.
             QCoro::Task<> starting = quitting.startFullscreen(1);
             awaitStreamStart();
             deliverFrames(5, held);
             return starting;
         },
         [&] { held->completeStart(); },
         {finalName},
         Code::streamStartFailed},
        {"a stop",
         [&](RecordingService& quitting) {
             QCoro::Task<> starting = quitting.startFullscreen(1);
             awaitStreamStart();
             held->completeStart();
             TaskWait::run(std::move(starting));
             deliverFrames(5, held);
             QCoro::Task<> stopping = quitting.stop();
             EXPECT_TRUE(held->isStopping());
             return stopping;
         },
         [&] { held->completeStop(); },
         {finalName},
         std::nullopt},
    };
    for (const auto& row : rows) {
        held = nullptr;
        RecordingService quitting(settings, permissions, parts);
        int presented = 0;
        quitting.onCompleted = [&](const RecordingResult&) { ++presented; };
        quitting.onFailed = [&](const RecordingError&) { ++presented; };
        // The service stays suspended in its start or stop.
        QCoro::Task<> suspended = row.suspend(quitting);
        const qsizetype savedBefore = loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size();

        const EventLoopWatch loop;
        EXPECT_TRUE(quitting.finishWithoutEventLoop(std::chrono::seconds(10))) << row.name;
        ASSERT_FALSE(loop.ran()) << row.name;
        EXPECT_EQ(filesInFolder(), row.files) << row.name;
        // One saved line per expected file: none for the first row, one for each of the others.
        EXPECT_EQ(loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size(),
                  savedBefore + row.files.size())
            << row.name;

        // The stream answers only now, after the quit has finished.
        row.answer();
        std::optional<Code> failure;
        try {
            TaskWait::run(std::move(suspended));
        } catch (const RecordingError& error) {
            failure = error.code();
        }
        // The resumed start fails with streamStartFailed; the resumed stop ends without error.
        EXPECT_EQ(failure, row.resumedFailure) << row.name;
        EXPECT_EQ(quitting.state(), State::idle) << row.name;
        EXPECT_EQ(filesInFolder(), row.files) << row.name << ": nothing removed, moved or begun";
        EXPECT_EQ(presented, 0) << row.name;
        EXPECT_TRUE(events(QStringLiteral("recording_stopped")).isEmpty()) << row.name;
        EXPECT_TRUE(events(QStringLiteral("recording_failed")).isEmpty()) << row.name;
        for (const QString& name : filesInFolder()) {
            QFile::remove(QDir(folder.path()).filePath(name));
        }
    }
}

TEST_F(RecordingServiceTest, WithoutTheEventLoopAWriterThatDoesNotAnswerLeavesItsTemporaryFile)
{
    const ScopedQuit quit(true);
    const struct {
        const char* name;
        bool stopUnderWay;
    } rows[] = {{"while recording", false}, {"while its stop waits for the writer", true}};
    for (const auto& row : rows) {
        RecordingService quitting(settings, permissions, platform());
        int presented = 0;
        startCountingWhatItPresents(quitting, presented);
        // The temporary file of this row's recording.
        const QString temporary = QFileInfo(lastWriterPath()).fileName();
        // A disk that stopped answering holds the writer in its last write.
        *finishHeld = true;
        if (row.stopUnderWay) {
            // In the second row the stop is under way and waiting for the writer.
            quitting.stop();
        }
        const qsizetype unfinishedBefore =
            loggedAtOnce(QStringLiteral("could not be finished within 300 ms of the quit")).size();

        const EventLoopWatch loop;
        // With the writer held, 300 ms runs out.
        EXPECT_FALSE(quitting.finishWithoutEventLoop(std::chrono::milliseconds(300))) << row.name;
        ASSERT_FALSE(loop.ran()) << row.name;
        EXPECT_EQ(filesInFolder(), QStringList{temporary}) << row.name;
        EXPECT_EQ(loggedAtOnce(QStringLiteral("could not be finished within 300 ms of the quit")).size(),
                  unfinishedBefore + 1)
            << row.name;

        // The disk answers after all, and a stop that waited resumes: the movie keeps its
        // temporary name for the salvage.
        *finishHeld = false;
        // Gives the resumed stop time to run; the movie keeps its temporary name.
        QTest::qWait(300);
        EXPECT_EQ(filesInFolder(), QStringList{temporary}) << row.name;
        EXPECT_EQ(presented, 0) << row.name;
        // Asked again, it waits for the same finish, and the movie gets its name.
        EXPECT_TRUE(quitting.finishWithoutEventLoop(std::chrono::seconds(10))) << row.name;
        EXPECT_EQ(filesInFolder(),
                  QStringList{QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.mp4")})
            << row.name;
        // Leaves the folder empty for the next row.
        QFile::remove(QDir(folder.path()).filePath(filesInFolder().value(0)));
    }
}

TEST_F(RecordingServiceTest, AConnectionLostWhileAQuitFinishesTheRecordingSavesTheMovieOnce)
{
    const ScopedQuit quit(true);
    RecordingService quitting(settings, permissions, platform());
    TaskWait::run(quitting.startFullscreen(1));
    deliverFrames(5);
    const qsizetype savedBefore = loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size();
    // The quit's finish runs events while the writer closes the movie; in one of them the X
    // server's loss is handled.
    *finishHeld = true;
    std::optional<bool> finished;
    bool loopRan = true;
    // 100 ms into finishBeforeQuit, while it runs events, this releases the writer and calls the
    // finish without the event loop from inside that event.
    QTimer::singleShot(100, [&] {
        *finishHeld = false;
        const EventLoopWatch loop;
        finished = quitting.finishWithoutEventLoop(std::chrono::seconds(10));
        loopRan = loop.ran();
    });
    EXPECT_TRUE(quitting.finishBeforeQuit(std::chrono::seconds(10)));
    // The nested call finished the movie without running another event pass.
    ASSERT_EQ(finished, std::optional(true));
    EXPECT_FALSE(loopRan);
    EXPECT_EQ(filesInFolder(), QStringList{QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.mp4")});
    // Saved once, though both finishes ran.
    EXPECT_EQ(loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size(), savedBefore + 1);
    EXPECT_TRUE(events(QStringLiteral("recording_stopped")).isEmpty()) << "the quit's stop did not run on";
}

// The X server's loss reaches a recording first through its stream, whose grabs fail.
TEST_F(RecordingServiceTest, AStreamThatEndsByItselfEndsTheRecordingAsAStopDoes)
{
    std::optional<RecordingResult> completed;
    int failed = 0;
    service.onCompleted = [&](const RecordingResult& result) { completed = result; };
    service.onFailed = [&](const RecordingError&) { ++failed; };
    startFullscreen();
    deliverFrames(5);
    stream()->failWith(QStringLiteral("the connection to the X server was lost"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed || failed > 0; }, 5000));
    EXPECT_EQ(failed, 0);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->fileURL.fileName(),
              QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.mp4"));
    EXPECT_EQ(filesInFolder(), QStringList{completed->fileURL.fileName()});
    EXPECT_EQ(service.state(), State::idle);
    EXPECT_TRUE(
        reasons().contains(QStringLiteral("stream_stopped: the connection to the X server was lost")));
}

TEST_F(RecordingServiceTest, AStreamsNoticeThatComesAfterTheFinishWithoutTheEventLoopChangesNothing)
{
    const ScopedQuit quit(true);
    RecordingService quitting(settings, permissions, platform());
    int presented = 0;
    startCountingWhatItPresents(quitting, presented);
    // From the stream's thread: the notice waits for an event pass.
    FakeScreenStream* lost = stream();
    // The thread is joined before going on, so the notice has been sent and is waiting for an
    // event pass.
    std::thread([lost] { lost->failWith(QStringLiteral("the connection to the X server was lost")); }).join();
    const qsizetype savedBefore = loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size();

    const EventLoopWatch loop;
    EXPECT_TRUE(quitting.finishWithoutEventLoop(std::chrono::seconds(10)));
    ASSERT_FALSE(loop.ran());
    const QStringList saved{QStringLiteral("Quillshot Recording 2026-03-04 at 10.20.30.mp4")};
    EXPECT_EQ(filesInFolder(), saved);

    // The notice runs after all: it would stop a recording that is no more.
    QTest::qWait(100);
    // Once the notice has run, the movie and the log are as they were.
    EXPECT_EQ(filesInFolder(), saved);
    EXPECT_EQ(loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size(), savedBefore + 1);
    EXPECT_EQ(presented, 0);
    EXPECT_TRUE(events(QStringLiteral("recording_stopped")).isEmpty());
}

// The stream lost its X server and the recording stopped as a stop does: its movie is in place while
// the poster frame for the preview is made, when the quit comes (with the display gone, or a signal).
// Nobody will see that preview: the log says where the movie is, once, and nothing is presented.
TEST_F(RecordingServiceTest, AQuitWhileAStopMakesItsPreviewSaysWhereTheMovieIs)
{
    // Once through finishWithoutEventLoop, and once through finishBeforeQuit.
    for (const bool withoutTheEventLoop : {true, false}) {
        SCOPED_TRACE(withoutTheEventLoop ? "the display gone" : "a signal");
        const auto release = std::make_shared<QSemaphore>();
        const auto posterBegun = std::make_shared<std::atomic<bool>>(false);
        RecordingService::Platform parts = platform();
        // The poster frame blocks on the semaphore, holding the stop after the movie already has
        // its final name.
        parts.movieFrame = [release, posterBegun](const QString&, double) {
            *posterBegun = true;
            release->acquire();
            return picture(QSize(16, 16));
        };
        RecordingService stopping(settings, permissions, parts);
        int presented = 0;
        startCountingWhatItPresents(stopping, presented);
        QCoro::Task<> stopped = stopping.stop();
        // The stop has reached the poster frame.
        ASSERT_TRUE(QTest::qWaitFor([&] { return posterBegun->load(); }, 5000));
        const QString name = filesInFolder().value(0);
        ASSERT_TRUE(name.endsWith(QStringLiteral(".mp4")) && !name.contains(QStringLiteral(".tmp.")));
        const qsizetype savedBefore = loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size();

        EXPECT_TRUE(withoutTheEventLoop ? stopping.finishWithoutEventLoop(std::chrono::seconds(10))
                                        : stopping.finishBeforeQuit(std::chrono::seconds(10)));
        const QStringList saved = loggedAtOnce(QStringLiteral("recording: saved at quit: "));
        // One log line says where the movie is.
        ASSERT_EQ(saved.size(), savedBefore + 1);
        // Paths outside the home folder are hidden in the log; the movie's own name is not.
        EXPECT_TRUE(saved.last().endsWith(name.mid(name.indexOf(QStringLiteral("Recording")))))
            << saved.last().toStdString();

        // Lets the poster frame finish, so the stop resumes after the quit.
        release->release();
        QTest::qWait(200);
        // Nothing is presented, and no second saved line appears.
        EXPECT_EQ(presented, 0) << "a preview after the quit";
        EXPECT_EQ(loggedAtOnce(QStringLiteral("recording: saved at quit: ")).size(), savedBefore + 1);
        EXPECT_EQ(filesInFolder(), QStringList{name});
        QFile::remove(QDir(folder.path()).filePath(name));
        // Resets QuitPhase before the next pass.
        QuitPhase::resetForTests();
    }
}

} // namespace
