/*
 * Records a display, or part of one, into a movie file. A start checks the media library, free
 * disk space and the monitors, turns the area into even pixel sizes, opens the microphone and
 * system audio, builds a writer core on its own queue, and starts the screen stream. Capture
 * threads reach the writer only through a shared CaptureRoute. A stop, a fatal writer failure or
 * the maximum length runs finalize, which waits for the writer's finish, salvages a playable
 * partial movie, renames it and reports. A pipeline epoch lets the quit paths take over while a
 * coroutine is suspended.
 */
#include "Services/RecordingService.h"

#include "Models/AppSettings.h"
#include "Platform/DisplayServer.h"
#include "Platform/MediaLibrary.h"
#include "Platform/ProcessMemory.h"
#include "Platform/SleepMonitor.h"
#include "Platform/UserFileMode.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/DiagnosticUploader.h"
#include "Services/PermissionService.h"
#include "Services/RecordingAudioGraph.h"
#include "Services/RecordingAudioMixer.h"
#include "Services/RecordingWriterSettings.h"
#include "Services/StreamOutputDelegate.h"
#include "Utilities/QuitPhase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStorageInfo>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace {

// Extension of both the default final name and the temporary name that a start reserves.
const QString kMovieExtension = QStringLiteral("mp4");
// The writer may switch a movie to a QuickTime container, so a name is only free when neither
// container's file exists under it.
const QStringList kContainerExtensions = {QStringLiteral("mp4"), QStringLiteral("mov")};

// Shared by the two disk-full cases in userFacingFailureDetail, so that both read the same.
QString diskFullPhrase()
{
    return QString::fromUtf8(
        "the disk is full \u2014 free up space, or choose a different recording folder in Settings");
}

bool isEncoderStatus(const WriterError& error)
{
    // Every FFmpeg failure code is negative; zero and positive values are not failures.
    return error.domain == WriterError::encoderDomain && error.code < 0;
}

// Reads as "domain#code: description"; describeWriterError uses it for both the error and its
// underlying cause.
QString shortForm(const WriterError& error)
{
    return error.domain + QLatin1Char('#') + QString::number(error.code) + QStringLiteral(": ") +
           error.localizedDescription;
}

// Checks four names for a stem: stem.mp4, stem.tmp.mp4, stem.mov and stem.tmp.mov. Any one that
// exists makes the stem taken.
bool nameIsTaken(const QDir& folder, const QString& stem)
{
    for (const QString& ext : kContainerExtensions) {
        if (QFileInfo::exists(folder.filePath(stem + QLatin1Char('.') + ext)) ||
            QFileInfo::exists(folder.filePath(stem + QStringLiteral(".tmp.") + ext))) {
            return true;
        }
    }
    return false;
}

// The writer's and the stream's callbacks arrive on their own threads and may outlive the
// service: each hops to the main thread and finds the service gone or still there.
template <typename Work> void onMainThread(QPointer<RecordingService> service, Work work)
{
    // Queued to the application object, so the work runs on the main thread. The QPointer is
    // checked there, at the moment the work runs, not when the callback fired.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [service, work = std::move(work)] {
            if (service) {
                work(*service);
            }
        },
        Qt::QueuedConnection);
}

// Lets two spellings of one folder compare equal: "/a/b//" becomes "/a/b". The size check keeps
// the root "/" as it is.
QString pathWithoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

// A file this small holds no picture: it is not worth a probe.
bool mayBePlayable(const QFileInfo& file)
{
    return file.exists() && file.size() > 4096;
}

// Needs a video track and a finite duration above 0.3 s. A movie of exactly 0.3 s counts as
// unplayable and yields no seconds.
std::optional<double> playableSeconds(const std::optional<MovieFileProbe::Info>& movie)
{
    if (!movie || !movie->hasVideo || !std::isfinite(movie->durationSeconds) ||
        movie->durationSeconds <= 0.3) {
        return std::nullopt;
    }
    return movie->durationSeconds;
}

// The line ends as in "recovered 2.5s playable partial", with the seconds rounded to one decimal.
QString recoveredPartialLine(const RecordingWriterCore::FinishOutcome& facts, double seconds)
{
    return QString::fromUtf8("recording: finishWriting did not complete (") + facts.forensics +
           QStringLiteral(" writerError=") + RecordingService::describeWriterError(facts.writerError) +
           QString::fromUtf8(") \u2014 recovered ") + QString::number(seconds, 'f', 1) +
           QStringLiteral("s playable partial");
}

// The movie under the first free form of its final name; under its temporary name when it can't
// be moved.
QUrl moveToFinalName(const QUrl& temporary, const QUrl& suggestedFinal)
{
    // The start reserved the name as .mp4 only; a QuickTime movie may find its .mov taken, and no
    // earlier movie is ever replaced.
    const QUrl destination = RecordingService::freeName(suggestedFinal);
    QFile file(temporary.toLocalFile());
    // QFile::rename fails when the target exists. On any failure, the movie keeps its temporary
    // name and that URL is returned, so the caller still gets a file.
    if (file.rename(destination.toLocalFile())) {
        return destination;
    }
    DiagnosticLog::error(QStringLiteral("recording: rename failed: ") + file.errorString());
    return temporary;
}

// Nobody is left to look at an alert or a preview: the log says where the movie went.
void logMovieAtQuit(const std::optional<QUrl>& movie, const QString& forensics)
{
    // With no movie, the forensics text from the writer is the only record of why nothing was
    // saved.
    if (movie) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::info,
                                    QStringLiteral("recording: saved at quit: ") + movie->toLocalFile());
    } else {
        DiagnosticLog::shared().log(DiagnosticLog::Level::error,
                                    QStringLiteral("recording: nothing could be saved at quit (") +
                                        forensics + QLatin1Char(')'));
    }
}

// The bound is printed in milliseconds, as the caller passed it.
void logUnfinishedAtQuit(std::chrono::milliseconds bound)
{
    DiagnosticLog::shared().log(
        DiagnosticLog::Level::error,
        QStringLiteral("recording: the movie could not be finished within %1 ms of the quit; its "
                       "temporary file stays for the next start")
            .arg(bound.count()));
}

// Blocks, running no event, until the future is done or the deadline has passed.
template <typename T>
bool waitWithoutEvents(const QFuture<T>& future, std::chrono::steady_clock::time_point deadline)
{
    // Polls every 5 ms. Queued callbacks never run in the meantime, so nothing that completes
    // through the event loop can move the future forward.
    while (!future.isFinished()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

// Where the capture threads find the recording's outputs. The microphone and system audio start
// before the writer exists; their buffers are dropped until it does.
struct RecordingService::CaptureRoute {
    // Guards both pointers: a capture thread reads them under this lock, and detachRoute clears
    // them under it.
    std::mutex lock;
    // Points at the service's StreamOutputDelegate. It is cleared before that delegate is
    // destroyed, so a capture thread never sees it dangling.
    StreamOutputDelegate* output = nullptr;
    // Weak, so a capture thread that is still running never keeps a finished writer alive; an
    // expired pointer means the buffer is dropped.
    std::weak_ptr<RecordingWriterCore> core;
};

// Delegates with an empty Platform, so every hook gets the real implementation below.
RecordingService::RecordingService(AppSettings& appSettings, PermissionService& permissions, QObject* parent)
    : RecordingService(appSettings, permissions, Platform{}, parent)
{
}

RecordingService::RecordingService(AppSettings& appSettings, PermissionService& permissions,
                                   Platform platform, QObject* parent)
    : QObject(parent)
    , settings(appSettings)
    , permissionService(permissions)
    , m_platform(std::move(platform))
    , m_writerQueue(QStringLiteral("quillshot.recording.writer"))
{
    // Each hook left empty gets the real implementation, and a hook supplied by the caller is
    // kept. The rest of the service calls the hooks without checking them.
    if (!m_platform.makeScreenStream) {
        m_platform.makeScreenStream = &ScreenStream::create;
    }
    if (!m_platform.makeAudioCapture) {
        m_platform.makeAudioCapture = &AudioCapture::create;
    }
    if (!m_platform.freeBytes) {
        // Captures this and calls the member freeBytes, which answers -1 when the space cannot be
        // read.
        m_platform.freeBytes = [this](const QUrl& folder) { return freeBytes(folder); };
    }
    if (!m_platform.now) {
        m_platform.now = [] { return QDateTime::currentDateTime(); };
    }
    if (!m_platform.probeMovie) {
        m_platform.probeMovie = [](const QString& path) { return MovieFileProbe::probe(path); };
    }
    if (!m_platform.movieFrame) {
        m_platform.movieFrame = &MovieFileProbe::frameNear;
    }
    if (!m_platform.mediaLibraryProblem) {
        // A supplied movie writer factory does not need the media library, so no problem is ever
        // reported for it.
        if (m_platform.makeMovieWriter) {
            m_platform.mediaLibraryProblem = [] { return std::optional<QString>(); };
        } else {
            m_platform.mediaLibraryProblem = []() -> std::optional<QString> {
                QString error;
                if (MediaLibrary::load(&error)) {
                    return std::nullopt;
                }
                // An empty loader message becomes "unknown reason", so the mediaLibraryUnavailable
                // detail is never blank.
                return error.isEmpty() ? QStringLiteral("unknown reason") : error;
            };
        }
    }
    if (!m_platform.limitRetention) {
        m_platform.limitRetention = &ProcessMemory::limitRetention;
    }
    if (!m_platform.releaseFreedMemory) {
        // Also resumes retention, undoing the limitRetention that each start applies.
        m_platform.releaseFreedMemory = [] {
            ProcessMemory::releaseFreedMemory();
            ProcessMemory::resumeRetention();
        };
    }
}

RecordingService::~RecordingService()
{
    // Nothing may call back once the service is gone: the capture threads stop first. What was
    // recorded is never dropped: the writer closes the movie as at a stop (the queue finishes its
    // work before it ends), and the movie keeps its temporary name for the start-up salvage.
    detachRoute();
    stopSystemAudio();
    m_stream.reset();
    if (m_audioMixer) {
        m_audioMixer->stop();
    }
    // During a start the state is still idle, so a core that start built is dropped here without a
    // finish.
    if (m_writerCore && m_state != State::idle) {
        finishWriterCore();
    }
}

// Any previous monitor's connections go first. A new monitor is observed at once only while a
// recording runs; otherwise the next start observes it.
void RecordingService::setSleepMonitor(SleepMonitor* monitor)
{
    teardownSleepWakeObservers();
    m_sleepMonitor = monitor;
    if (m_state == State::recording || m_state == State::paused) {
        observeSleepAndWake();
    }
}

QDateTime RecordingService::now() const
{
    return m_platform.now();
}

// Emits the change signal only when the value really changes. Setting the same value again, such
// as a level of 0 twice, emits nothing.
template <typename T>
void RecordingService::assign(T& field, const T& value, void (RecordingService::*changed)())
{
    if (field != value) {
        field = value;
        Q_EMIT(this->*changed)();
    }
}

void RecordingService::setState(State state)
{
    assign(m_state, state, &RecordingService::stateChanged);
}

// Each value emits its own signal, and only when it changed.
void RecordingService::publishProgress(double elapsedSeconds, qint64 bytesWritten)
{
    assign(m_elapsedSeconds, elapsedSeconds, &RecordingService::elapsedSecondsChanged);
    assign(m_bytesWritten, bytesWritten, &RecordingService::bytesWrittenChanged);
}

void RecordingService::publishAudio(bool systemAudioActive, float systemAudioLevel, bool micActive,
                                    float micLevel, bool micDropped)
{
    assign(m_systemAudioActive, systemAudioActive, &RecordingService::systemAudioActiveChanged);
    assign(m_systemAudioLevel, systemAudioLevel, &RecordingService::systemAudioLevelChanged);
    assign(m_micActive, micActive, &RecordingService::micActiveChanged);
    assign(m_micLevel, micLevel, &RecordingService::micLevelChanged);
    assign(m_micDropped, micDropped, &RecordingService::micDroppedChanged);
}

// Both starts share start(), which takes the region as an optional; a fullscreen start passes
// none.
QCoro::Task<> RecordingService::startRegion(QRectF rect, quint32 displayID)
{
    QCoro::Task<> starting = start(CaptureMode::videoRegion, displayID, rect);
    co_await starting;
}

QCoro::Task<> RecordingService::startFullscreen(quint32 displayID)
{
    QCoro::Task<> starting = start(CaptureMode::videoFullscreen, displayID, std::nullopt);
    co_await starting;
}

// Always a normal stop: the maximum length was not reached.
QCoro::Task<> RecordingService::stop()
{
    QCoro::Task<> finishing = finalize(false);
    co_await finishing;
}

// Spins a nested event loop until the service is idle and no start is under way, or until the
// bound runs out. It returns false on a timeout. m_quitting keeps onCompleted and onFailed quiet
// and skips the poster frame.
bool RecordingService::finishBeforeQuit(std::chrono::milliseconds bound)
{
    m_quitting = true;
    // A movie saved while its poster frame was being taken has not yet reached anyone, so the log
    // names it now.
    if (const std::optional<QUrl> movie = std::exchange(m_movieNotShown, std::nullopt)) {
        logMovieAtQuit(movie, {});
    }
    // A start under way may still bring a recording: it is finished like any other.
    const auto settled = [this] { return m_state == State::idle && !m_starting; };
    if (settled()) {
        return true;
    }
    DiagnosticLog::shared().log(
        DiagnosticLog::Level::info,
        QStringLiteral("recording: quitting during a recording; finishing its movie"));
    QElapsedTimer elapsed;
    elapsed.start();
    // Wakes the wait even when nothing else happens.
    QTimer tick;
    // Makes WaitForMoreEvents return at least every 20 ms, so the bound is checked even when no
    // event arrives.
    tick.start(20);
    bool stopAsked = false;
    while (!settled() && elapsed.elapsed() < bound.count()) {
        // A stop is asked for once only. A start still under way first finishes, and the next loop
        // pass finds it recording and stops it.
        if (!stopAsked && (m_state == State::recording || m_state == State::paused)) {
            stopAsked = true;
            finalize(false);
        }
        // Without the user's input: a key or click now would begin work that opens windows
        // after the app has gone.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    if (settled()) {
        return true;
    }
    logUnfinishedAtQuit(bound);
    return false;
}

bool RecordingService::finishWithoutEventLoop(std::chrono::milliseconds bound)
{
    // An absolute deadline, shared by the wait for the finish and the probe of a partial movie.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // No event runs from here on: what this thread logs must be written at once.
    QuitPhase::endEventLoop();
    m_quitting = true;
    if (const std::optional<QUrl> movie = std::exchange(m_movieNotShown, std::nullopt)) {
        logMovieAtQuit(movie, {});
    }
    if (m_writerCore) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::info,
                                    QStringLiteral("recording: finishing the movie without the event loop"));
        // Any finalize or start suspended right now sees the epoch change when it resumes, and
        // then leaves without touching the pipeline.
        ++m_pipelineEpoch;
        delete m_elapsedTimer;
        m_elapsedTimer = nullptr;
        delete m_levelPollTimer;
        m_levelPollTimer = nullptr;
        teardownSleepWakeObservers();
        // The stream's completion would come through the event loop: nothing waits for it, and a
        // sample it still delivers finds the writer's inputs closed. A stop under way asked already.
        if (m_stream && m_state != State::stopping) {
            m_stream->stopCapture({});
        }
        // The audio reaches the writer through the route only; the captures end with the process.
        detachRoute();
        // The finish alone is kept until its movie is settled: a later call waits for it again.
        finishWriterCore();
        // The core goes, but m_writerFinish keeps its finish future, which is waited for below.
        m_writerCore.reset();
        m_audioGraph.reset();
        // Published to nobody: an observer would draw on a display that is gone.
        m_state = State::idle;
        m_recordedArea.reset();
    } else if (m_starting) {
        // Nothing recorded yet: a start that resumes all the same keeps nothing it builds.
        ++m_pipelineEpoch;
    }
    // Nothing was being finished, or an earlier call already settled it.
    if (!m_writerFinish) {
        return true;
    }
    const QFuture<RecordingWriterCore::FinishOutcome> finishing = *m_writerFinish;
    if (!waitWithoutEvents(finishing, deadline)) {
        logUnfinishedAtQuit(bound);
        return false;
    }
    const RecordingWriterCore::FinishOutcome facts = finishing.result();

    std::optional<double> recoveredPartialSeconds;
    // A partial movie is salvaged only when the writer did not complete, yet frames were written
    // and a temporary file exists.
    if (!facts.writerCompleted && facts.sessionHadFrames && facts.tempURL) {
        const QFileInfo file(facts.tempURL->toLocalFile());
        if (mayBePlayable(file)) {
            // On a thread of its own, left to end with the process if the disk keeps it.
            std::packaged_task<std::optional<MovieFileProbe::Info>()> probing(
                [probe = m_platform.probeMovie, path = file.filePath()] { return probe(path); });
            std::future<std::optional<MovieFileProbe::Info>> probed = probing.get_future();
            // Detached so that a probe stuck on the disk cannot hold up the quit; the
            // packaged_task owns the probe, and the process ending ends the thread.
            std::thread(std::move(probing)).detach();
            if (probed.wait_until(deadline) != std::future_status::ready) {
                logUnfinishedAtQuit(bound);
                return false;
            }
            recoveredPartialSeconds = playableSeconds(probed.get());
        }
        if (recoveredPartialSeconds) {
            DiagnosticLog::shared().log(DiagnosticLog::Level::error,
                                        recoveredPartialLine(facts, *recoveredPartialSeconds));
        }
    }
    // Cleared before the rename, so a second call finds nothing to wait for and returns true.
    m_writerFinish.reset();
    std::optional<QUrl> movie;
    if ((facts.writerCompleted || recoveredPartialSeconds) && facts.tempURL) {
        movie = moveToFinalName(*facts.tempURL, facts.suggestedFinalURL);
    }
    logMovieAtQuit(movie, facts.forensics);
    return true;
}

// Rounds to whole pixels, clamps to at least 1, and rounds an odd length up to even. For example,
// 100.3 points at scale 2 gives 200.6, then 201, then 202, and 0.2 points gives 1, then 2. The
// upper clamp at INT_MAX - 1 is even, so adding 1 can never overflow.
int RecordingService::pixelLength(double points, double scale)
{
    const long long rounded = std::llround(points * scale);
    const int length = int(std::clamp<long long>(rounded, 1, std::numeric_limits<int>::max() - 1));
    return length % 2 == 0 ? length : length + 1;
}

QCoro::Task<> RecordingService::start(CaptureMode mode, quint32 displayID, std::optional<QRectF> sourceRect)
{
    // A second start is refused while one is still awaiting its pieces, even though the state is
    // still idle then.
    if (m_state != State::idle || m_starting) {
        throw RecordingError(RecordingError::Code::alreadyRecording);
    }
    m_starting = true;
    // Clears m_starting on every way out of this coroutine, whether by a normal end or by a throw.
    struct StartingFlag {
        bool& flag;
        ~StartingFlag() { flag = false; }
    } startingFlag{m_starting};
    // Only while recording: between recordings the allocator keeps a capture's large buffers for
    // the next capture.
    m_platform.limitRetention();
    try {
        QCoro::Task<> starting = startUnguarded(mode, displayID, sourceRect);
        co_await starting;
    } catch (...) {
        // Undoes limitRetention only on failure. After a successful start, finalize releases the
        // memory when the recording ends.
        m_platform.releaseFreedMemory();
        throw;
    }
}

QCoro::Task<> RecordingService::startUnguarded(CaptureMode mode, quint32 displayID,
                                               std::optional<QRectF> sourceRect)
{
    // Compared after the stream has started; a difference means a quit without the event loop took
    // over meanwhile.
    const quint64 epoch = m_pipelineEpoch;
    // Without its library no frame could ever be written: say so now, not as a recording that
    // was "too short" at its end. Loading it takes a while the first time.
    QFuture<std::optional<QString>> loading = QtConcurrent::run(m_platform.mediaLibraryProblem);
    const std::optional<QString> libraryProblem = co_await loading;
    if (libraryProblem) {
        DiagnosticLog::error(QStringLiteral("recording: cannot start, the media library can't be loaded: ") +
                             *libraryProblem);
        throw RecordingError(RecordingError::Code::mediaLibraryUnavailable, *libraryProblem);
    }

    const QUrl folder = settings.recordingSavePathURL();
    // A failure is only logged. The free-space check and the writer then fail in their own ways.
    if (!UserFileMode::makeFolders(folder.toLocalFile())) {
        // Otherwise the user only learns that the recording was "too short".
        DiagnosticLog::error(QStringLiteral("recording: could not create the recordings folder ") +
                             folder.toLocalFile());
    }
    const qint64 free = m_platform.freeBytes(folder);
    // A free-space figure of -1 means the space could not be read, and the check is skipped.
    // minimumFreeBytes is the limit.
    if (free >= 0 && free < minimumFreeBytes) {
        Analytics::track(QStringLiteral("recording_error"),
                         {{QStringLiteral("reason"), QStringLiteral("insufficient_disk_space")}});
        throw RecordingError(RecordingError::Code::insufficientDiskSpace);
    }

    // The monitors stand for the shareable content: without a display there is nothing to share.
    struct MonitorList {
        QList<DisplayServer::Monitor> monitors;
        bool readable = false;
    };
    QFuture<MonitorList> listing = QtConcurrent::run([] {
        QString error;
        MonitorList list{DisplayServer::standard().monitors(&error), false};
        // An empty list counts as readable when the query gave no error. Such a list is still
        // rejected just below as having no shareable content.
        list.readable = !list.monitors.isEmpty() || error.isEmpty();
        return list;
    });
    const MonitorList content = co_await listing;
    if (!content.readable || content.monitors.isEmpty()) {
        throw RecordingError(RecordingError::Code::noShareableContent);
    }
    const auto display =
        std::find_if(content.monitors.begin(), content.monitors.end(),
                     [&](const DisplayServer::Monitor& monitor) { return monitor.id == displayID; });
    if (display == content.monitors.end()) {
        throw RecordingError(RecordingError::Code::displayNotFound);
    }
    // X11 has no way to leave this application's own windows out of a grab: the control bar keeps
    // out of the recorded area where it can (it reads the area from recordedArea()).

    const qreal scale = display->scale > 0 ? display->scale : 1.0;
    ScreenStream::Configuration streamConfig;
    streamConfig.monitorID = display->id;
    QSizeF points = display->frame.size();
    std::optional<QRectF> area;
    if (sourceRect) {
        // Moved into the display's own coordinates, normalized for a negative size, and clipped to
        // the display. For a display at (1920,0) of size 1920x1080, a rect of (1800,100,400,300)
        // becomes (0,100,280,300).
        const QRectF local = sourceRect->translated(-display->frame.topLeft()).normalized() &
                             QRectF(0, 0, display->frame.width(), display->frame.height());
        if (local.isEmpty()) {
            throw RecordingError(RecordingError::Code::sourceRectInvalid);
        }
        points = local.size();
        area = local.translated(display->frame.topLeft());
        // The origin is rounded and each side made even by pixelLength. At scale 2,
        // (0,100,280,300) becomes (0,200,560,600).
        streamConfig.sourceRect =
            QRect(int(std::llround(local.x() * scale)), int(std::llround(local.y() * scale)),
                  pixelLength(local.width(), scale), pixelLength(local.height(), scale));
    }
    // The pixel size wanted: the whole display, or the clipped area from above.
    const QSize requested(pixelLength(points.width(), scale), pixelLength(points.height(), scale));
    const std::optional<ScreenStream::Geometry> geometry =
        ScreenStream::geometry(display->pixelGeometry, streamConfig.sourceRect);
    if (!geometry) {
        throw RecordingError(RecordingError::Code::sourceRectInvalid);
    }
    // The stream cuts what overhangs the monitor after rounding; its size is what the movie gets.
    const QSize pixels = sourceRect ? geometry->output : requested.boundedTo(geometry->output);
    streamConfig.showsCursor = settings.recordingShowsCursor();
    // Never below 1 frame per second, even if the setting is 0 or negative.
    streamConfig.framesPerSecond = std::max(1, settings.recordingFrameRate());

    // Both names are chosen before the writer exists. The final name stays free unless another
    // file appears under it later, which moveToFinalName handles.
    const OutputURLs urls = uniqueOutputURLs(folder, now());
    auto route = std::make_shared<CaptureRoute>();
    // Kept so that detachRoute can cut the route before anything else is torn down.
    m_route = route;

    // The microphone, when wanted and allowed. Right after launch the sound server may not have
    // said yet that there is one: its first answer is waited for.
    std::unique_ptr<RecordingAudioMixer> mixer;
    bool micAllowed = false;
    if (settings.recordingMic()) {
        QCoro::Task<PermissionService::MicPermissionStatus> settling =
            permissionService.settledMicrophoneStatus(microphoneAnswerWait);
        const PermissionService::MicPermissionStatus status = co_await std::move(settling);
        micAllowed = status == PermissionService::MicPermissionStatus::granted;
    }
    if (micAllowed) {
        mixer = std::make_unique<RecordingAudioMixer>(m_platform.makeAudioCapture);
        // The core is taken under the lock and fed outside it, so writing the microphone sample
        // does not hold up the other capture threads.
        mixer->onSampleBuffer = [route = route](const AudioSampleBuffer& buffer) {
            std::shared_ptr<RecordingWriterCore> core;
            {
                std::lock_guard lock(route->lock);
                core = route->core.lock();
            }
            if (core) {
                core->ingestMicSample(buffer);
            }
        };
        QCoro::Task<bool> micStart = mixer->start(settings.recordingMicDeviceUniqueID());
        const bool micStarted = co_await micStart;
        // A microphone that fails to start is dropped, and the recording goes on without it.
        if (!micStarted) {
            mixer.reset();
        }
    }
    m_audioMixer = std::move(mixer);
    const bool micStarted = m_audioMixer != nullptr;

    // System audio: what the default output plays. Without a sound server the recording goes on
    // without it.
    bool capturesAudio = false;
    if (settings.recordingSystemAudio()) {
        m_systemAudio = m_platform.makeAudioCapture();
        // Delivers while holding the lock, so detachRoute waits for a delivery in progress before
        // it clears the output pointer.
        m_systemAudio->onBuffer = [route = route](const AudioSampleBuffer& buffer) {
            std::lock_guard lock(route->lock);
            if (route->output) {
                route->output->systemAudioSample(buffer);
            }
        };
        // The removal is reported on the capture's thread and handled on the main thread, where
        // the service may already be gone.
        m_systemAudio->onDeviceRemoved = [service = QPointer<RecordingService>(this)] {
            onMainThread(service, [](RecordingService& s) { s.handleSystemAudioRemoved(); });
        };
        AudioCapture* capture = m_systemAudio.get();
        // Opened on a pool thread. An empty string means it started; any failure carries a
        // message, "unknown error" when the capture gave none.
        QFuture<QString> opening = QtConcurrent::run([capture] {
            QString error;
            return capture->start(AudioCapture::Kind::systemAudio, std::nullopt, &error)
                       ? QString()
                       : (error.isEmpty() ? QStringLiteral("unknown error") : error);
        });
        const QString error = co_await opening;
        if (error.isEmpty()) {
            capturesAudio = true;
        } else {
            DiagnosticLog::warn(
                QStringLiteral("recording: system audio unavailable, recording without it: ") + error);
            m_systemAudio.reset();
        }
    }

    RecordingWriterCore::Config config;
    config.tempURL = urls.tempURL;
    config.finalURL = urls.finalURL;
    config.pixelWidth = pixels.width();
    config.pixelHeight = pixels.height();
    // The pixel count is taken in 64 bits, so a very large area cannot overflow an int.
    config.bitrate = RecordingWriterSettings::bitrate(qint64(pixels.width()) * pixels.height());
    config.fps = std::max(1, settings.recordingFrameRate());
    config.wantsSystemAudio = capturesAudio;
    config.micMixEnabled = micStarted;
    config.maxDurationSeconds = settings.recordingMaxDurationSeconds();
    config.earlyRetryWindowSeconds = 5;
    config.graphStarvationSeconds = 2;
    config.fakeEncoderFail = RecordingWriterCore::Config::fakeEncoderFailRequested();
    std::shared_ptr<RecordingWriterCore> core =
        RecordingWriterCore::create(m_writerQueue, config, m_platform.makeMovieWriter);
    const QPointer<RecordingService> self(this);
    // A fatal writer failure ends as a normal stop. Reaching the maximum length ends as a stop
    // with hitMaxDuration set.
    core->onFatalWriterFailure = [self] {
        onMainThread(self, [](RecordingService& s) { s.finalize(false); });
    };
    core->onMaxDurationReached = [self] {
        onMainThread(self, [](RecordingService& s) { s.finalize(true); });
    };
    core->onGraphBypassed = [self] {
        onMainThread(self, [](RecordingService& s) { s.handleMicMixBypassed(); });
    };
    // Only the tracking hops to the main thread; it does not depend on the service still existing.
    core->onAnalyticsEvent = [](const QString& name, const QVariantMap& properties) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [name, properties] { Analytics::track(name, properties); },
            Qt::QueuedConnection);
    };
    m_writerCore = core;
    // Any finish left from an earlier recording is forgotten, so finishWriterCore starts this
    // core's own finish.
    m_writerFinish.reset();

    // The mixing graph exists only with a working microphone. System audio joins it only if its
    // capture opened.
    if (micStarted) {
        m_audioGraph = std::make_shared<RecordingAudioGraph>();
        m_audioGraph->setMicEnabled(true);
        m_audioGraph->setSystemEnabled(capturesAudio);
        core->attachGraph(m_audioGraph);
        m_audioMixer->onInputLost = [self] {
            onMainThread(self, [](RecordingService& s) {
                s.handleMicLost(QStringLiteral("mic_disconnected_mid_record"));
            });
        };
    }

    // A stream left by a finish without the event loop ends before the output it delivers to.
    m_stream.reset();
    m_streamOutputDelegate = std::make_unique<StreamOutputDelegate>(core, m_writerQueue);
    // A stream that stops on its own ends the recording the same way a user's stop does.
    m_streamOutputDelegate->onStreamStopped = [self](const QString& reason) {
        Analytics::track(QStringLiteral("recording_error"),
                         {{QStringLiteral("reason"), QStringLiteral("stream_stopped: ") + reason}});
        if (self) {
            self->stop();
        }
    };
    m_stream = m_platform.makeScreenStream();
    // Attached before the capture starts, so the first frames already reach the writer.
    m_streamOutputDelegate->attach(*m_stream);
    {
        // From here on, the audio buffers reach the writer. Before this point they were dropped,
        // as CaptureRoute describes.
        std::lock_guard lock(route->lock);
        route->core = core;
        route->output = m_streamOutputDelegate.get();
    }

    // The published properties are reset only once the pipeline is built; an earlier throw leaves
    // the values of the last recording in place.
    m_mode = mode;
    m_displayID = displayID;
    m_recordedArea = area;
    assign(m_systemAudioActive, capturesAudio, &RecordingService::systemAudioActiveChanged);
    m_hadSystemAudioInPipeline = capturesAudio;
    assign(m_micActive, micStarted, &RecordingService::micActiveChanged);
    m_hadMicrophoneInPipeline = micStarted;
    assign(m_bytesWritten, qint64(0), &RecordingService::bytesWrittenChanged);
    assign(m_elapsedSeconds, 0.0, &RecordingService::elapsedSecondsChanged);
    assign(m_didHitMaxDuration, false, &RecordingService::didHitMaxDurationChanged);
    assign(m_pausedCount, 0, &RecordingService::pausedCountChanged);
    m_totalPausedDuration = 0;
    m_pausedBySleep = false;
    assign(m_micDropped, false, &RecordingService::micDroppedChanged);
    assign(m_micLevel, 0.0f, &RecordingService::micLevelChanged);
    assign(m_systemAudioLevel, 0.0f, &RecordingService::systemAudioLevelChanged);

    // The promise turns the stream's start callback into a future this coroutine can await.
    auto started = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> startedFuture = started->future();
    started->start();
    m_stream->startCapture(streamConfig, [started](const std::optional<QString>& error) {
        started->addResult(error);
        started->finish();
    });
    const std::optional<QString> startError = co_await startedFuture;
    if (m_pipelineEpoch != epoch) {
        // Finished without the event loop meanwhile: what the stream recorded is saved already,
        // and nothing of this start may go on.
        cleanupOnFailure();
        throw RecordingError(RecordingError::Code::streamStartFailed,
                             QStringLiteral("the recording was finished at the quit"));
    }
    if (startError) {
        cleanupOnFailure();
        throw RecordingError(RecordingError::Code::streamStartFailed, *startError);
    }

    // Taken only after the stream has started, so the elapsed time does not count the start-up
    // awaits.
    m_startedAt = now();
    setState(State::recording);
    startElapsedTimer();
    startLevelPollTimer();
    observeSleepAndWake();
    Analytics::track(
        QStringLiteral("recording_started"),
        {{QStringLiteral("mode"),
          mode == CaptureMode::videoRegion ? QStringLiteral("region") : QStringLiteral("fullscreen")},
         {QStringLiteral("has_system_audio"), m_systemAudioActive},
         {QStringLiteral("has_mic"), m_micActive},
         {QStringLiteral("fps"), settings.recordingFrameRate()},
         {QStringLiteral("display_id"), qint64(displayID)},
         {QStringLiteral("region_pixels"), qint64(pixels.width()) * pixels.height()}});
}

// Afterwards, the capture threads see no output and an expired core, and drop their buffers.
// Taking the lock waits out any delivery already in progress.
void RecordingService::detachRoute()
{
    if (m_route) {
        std::lock_guard lock(m_route->lock);
        m_route->output = nullptr;
        m_route->core.reset();
    }
    m_route.reset();
}

void RecordingService::stopSystemAudio()
{
    if (m_systemAudio) {
        m_systemAudio->stop();
        m_systemAudio.reset();
    }
}

// Aborts the writer instead of finishing it, so nothing is saved. The state is left as it is; it
// is still idle during a start.
void RecordingService::cleanupOnFailure()
{
    if (m_writerCore) {
        m_writerCore->abort();
    }
    m_writerCore.reset();
    m_writerFinish.reset();
    detachRoute();
    stopSystemAudio();
    m_stream.reset();
    m_streamOutputDelegate.reset();
    if (m_audioMixer) {
        m_audioMixer->stop();
    }
    m_audioMixer.reset();
    m_audioGraph.reset();
    delete m_levelPollTimer;
    m_levelPollTimer = nullptr;
    delete m_elapsedTimer;
    m_elapsedTimer = nullptr;
    m_hadSystemAudioInPipeline = false;
    m_hadMicrophoneInPipeline = false;
    m_recordedArea.reset();
    assign(m_micActive, false, &RecordingService::micActiveChanged);
    assign(m_systemAudioActive, false, &RecordingService::systemAudioActiveChanged);
}

// Does not touch the micDropped flag, the paused count or the max-duration flag; they keep their
// values until the next start resets them.
void RecordingService::resetAfterStop()
{
    detachRoute();
    m_stream.reset();
    m_streamOutputDelegate.reset();
    m_writerCore.reset();
    m_writerFinish.reset();
    m_audioGraph.reset();
    m_hadSystemAudioInPipeline = false;
    m_hadMicrophoneInPipeline = false;
    m_startedAt.reset();
    m_pauseStartedAt.reset();
    m_totalPausedDuration = 0;
    m_pausedBySleep = false;
    m_recordedArea.reset();
    setState(State::idle);
    assign(m_elapsedSeconds, 0.0, &RecordingService::elapsedSecondsChanged);
    assign(m_bytesWritten, qint64(0), &RecordingService::bytesWrittenChanged);
    assign(m_micLevel, 0.0f, &RecordingService::micLevelChanged);
    assign(m_systemAudioLevel, 0.0f, &RecordingService::systemAudioLevelChanged);
}

// --- Controls, meters, sleep and wake ---

void RecordingService::pause()
{
    // Only a running recording can pause. The elapsed timer is deleted so the time stops; the
    // level timer keeps firing, but refreshAudioLevels ignores it while paused.
    if (m_state != State::recording) {
        return;
    }
    setState(State::paused);
    if (m_writerCore) {
        m_writerCore->setPaused(true);
    }
    m_pauseStartedAt = now();
    assign(m_pausedCount, m_pausedCount + 1, &RecordingService::pausedCountChanged);
    delete m_elapsedTimer;
    m_elapsedTimer = nullptr;
    Analytics::track(QStringLiteral("recording_paused"));
}

void RecordingService::resume()
{
    if (m_state != State::paused) {
        return;
    }
    m_pausedBySleep = false;
    if (m_pauseStartedAt) {
        // Adds the length of this pause. A pause begun at 12:00:00.000 and ended at 12:00:04.500
        // adds 4.5 s.
        m_totalPausedDuration += double(m_pauseStartedAt->msecsTo(now())) / 1000.0;
        m_pauseStartedAt.reset();
    }
    setState(State::recording);
    if (m_writerCore) {
        m_writerCore->setPaused(false);
    }
    startElapsedTimer();
    Analytics::track(QStringLiteral("recording_resumed"));
}

void RecordingService::setMicMuted(bool muted)
{
    // Without a microphone mixer there is nothing to mute, and the call changes nothing.
    if (!m_audioMixer) {
        return;
    }
    m_audioMixer->setMuted(muted);
    // The microphone counts as live only when it is unmuted and the mixer is still running; a
    // microphone that was lost stays off.
    const bool live = !muted && m_audioMixer->isRunning();
    assign(m_micActive, live, &RecordingService::micActiveChanged);
    if (m_audioGraph) {
        m_audioGraph->setMicEnabled(live);
    }
    if (m_writerCore) {
        m_writerCore->setMicMuted(muted);
        if (!muted) {
            // Unmuting gives a mixing graph that was bypassed another chance.
            m_writerCore->reArmGraphIfBypassed();
        }
    }
    if (muted) {
        assign(m_micLevel, 0.0f, &RecordingService::micLevelChanged);
    }
}

void RecordingService::setSystemAudioMuted(bool muted)
{
    // The switch shows what the movie gets: without a capture of system audio (switched off in
    // Settings, no sound server, or its output gone) there is nothing to unmute, and a movie's
    // tracks are fixed once it is started.
    assign(m_systemAudioActive, !muted && m_systemAudio != nullptr,
           &RecordingService::systemAudioActiveChanged);
    if (m_audioGraph) {
        m_audioGraph->setSystemEnabled(!muted);
    }
    if (m_writerCore) {
        m_writerCore->setSystemAudioMuted(muted);
    }
    if (muted) {
        assign(m_systemAudioLevel, 0.0f, &RecordingService::systemAudioLevelChanged);
    }
}

void RecordingService::startElapsedTimer()
{
    // The old timer is deleted first, so at most one elapsed timer runs.
    delete m_elapsedTimer;
    m_elapsedTimer = new QTimer(this);
    connect(m_elapsedTimer, &QTimer::timeout, this, &RecordingService::refreshElapsed);
    m_elapsedTimer->start(elapsedIntervalMs);
}

void RecordingService::startLevelPollTimer()
{
    delete m_levelPollTimer;
    m_levelPollTimer = new QTimer(this);
    connect(m_levelPollTimer, &QTimer::timeout, this, &RecordingService::refreshAudioLevels);
    m_levelPollTimer->start(levelIntervalMs);
}

void RecordingService::refreshElapsed()
{
    if (m_state != State::recording || !m_startedAt) {
        return;
    }
    // Wall time since the start minus all finished pauses. Started 10 s ago with 4.5 s paused
    // gives 5.5.
    assign(m_elapsedSeconds, double(m_startedAt->msecsTo(now())) / 1000.0 - m_totalPausedDuration,
           &RecordingService::elapsedSecondsChanged);
    if (m_writerCore) {
        // The byte count is the current size of the temporary file on disk. A missing file leaves
        // the last figure.
        const std::optional<QUrl> file = m_writerCore->uiSnapshot().tempURL;
        if (file) {
            const QFileInfo info(file->toLocalFile());
            if (info.exists()) {
                assign(m_bytesWritten, info.size(), &RecordingService::bytesWrittenChanged);
            }
        }
    }
}

void RecordingService::refreshAudioLevels()
{
    if (m_state != State::recording) {
        return;
    }
    std::optional<RecordingWriterCore::UISnapshot> snapshot;
    if (m_writerCore) {
        snapshot = m_writerCore->uiSnapshot();
    }
    float mic = 0;
    float system = 0;
    // While the mixing graph runs, both levels come from it. Otherwise, only the system level is
    // known, and it comes from the writer's snapshot.
    if (m_audioGraph && !(snapshot && snapshot->graphBypassed)) {
        mic = m_micActive ? m_audioGraph->currentMicLevel() : 0;
        system = m_systemAudioActive ? m_audioGraph->currentSystemLevel() : 0;
    } else if (m_systemAudioActive && snapshot) {
        system = snapshot->systemAudioLevel;
    }
    assign(m_micLevel, mic, &RecordingService::micLevelChanged);
    assign(m_systemAudioLevel, system, &RecordingService::systemAudioLevelChanged);
}

void RecordingService::handleMicLost(const QString& reason)
{
    // Handled once per recording; start clears m_micDropped.
    if (m_micDropped) {
        return;
    }
    assign(m_micDropped, true, &RecordingService::micDroppedChanged);
    assign(m_micActive, false, &RecordingService::micActiveChanged);
    if (onMicDropped) {
        onMicDropped();
    }
    Analytics::track(QStringLiteral("recording_error"), {{QStringLiteral("reason"), reason}});
}

void RecordingService::handleSystemAudioRemoved()
{
    // Any source of the server going away is reported; only the loss of this one matters.
    if (!m_systemAudio || m_systemAudio->currentDevice() || m_state == State::idle) {
        return;
    }
    DiagnosticLog::warn(
        QStringLiteral("recording: system audio output went away; the recording goes on without it"));
    stopSystemAudio();
    assign(m_systemAudioActive, false, &RecordingService::systemAudioActiveChanged);
}

void RecordingService::handleMicMixBypassed()
{
    assign(m_micActive, false, &RecordingService::micActiveChanged);
    assign(m_micLevel, 0.0f, &RecordingService::micLevelChanged);
    Analytics::track(QStringLiteral("recording_error"),
                     {{QStringLiteral("reason"), QStringLiteral("mic_mix_graph_starved_recoverable")}});
}

// Earlier connections are removed first, so each signal reaches this service once.
void RecordingService::observeSleepAndWake()
{
    teardownSleepWakeObservers();
    if (!m_sleepMonitor) {
        return;
    }
    // The work runs as a task of its own, never inside the monitor's signal.
    m_sleepWakeConnections << connect(m_sleepMonitor, &SleepMonitor::willSleep, this, [this] {
        // Deferred by a zero timer, so pausing never runs inside the monitor's signal.
        QTimer::singleShot(0, this, &RecordingService::systemWillSleep);
    });
    m_sleepWakeConnections << connect(m_sleepMonitor, &SleepMonitor::didWake, this, [this] {
        QTimer::singleShot(0, this, &RecordingService::systemDidWake);
    });
}

void RecordingService::teardownSleepWakeObservers()
{
    for (const QMetaObject::Connection& connection : std::as_const(m_sleepWakeConnections)) {
        disconnect(connection);
    }
    m_sleepWakeConnections.clear();
}

void RecordingService::systemWillSleep()
{
    if (m_state == State::recording) {
        pause();
        // Set after pause(), which leaves the flag alone; resume() clears it again.
        m_pausedBySleep = true;
    }
}

void RecordingService::systemDidWake()
{
    // A pause the user made stays: only the one sleep made ends with the wake.
    if (m_pausedBySleep) {
        resume();
    }
}

// --- Finalize ---

QFuture<RecordingWriterCore::FinishOutcome> RecordingService::finishWriterCore()
{
    // The finish is started once per core, and later calls share the same future. A core must
    // exist when this is called.
    if (!m_writerFinish) {
        m_writerFinish = m_writerCore->finish();
    }
    return *m_writerFinish;
}

QCoro::Task<> RecordingService::finalize(bool hitMaxDuration)
{
    // Only a recording or paused state can be finalized. The stopping state then makes any second
    // call return here.
    if (m_state != State::recording && m_state != State::paused) {
        co_return;
    }
    setState(State::stopping);
    assign(m_didHitMaxDuration, hitMaxDuration, &RecordingService::didHitMaxDurationChanged);
    delete m_elapsedTimer;
    m_elapsedTimer = nullptr;
    delete m_levelPollTimer;
    m_levelPollTimer = nullptr;
    teardownSleepWakeObservers();

    const QPointer<RecordingService> self(this);
    // A finish without the event loop may take the recording over while this waits.
    const quint64 epoch = m_pipelineEpoch;
    // The stream is stopped first and its completion awaited, so no frame arrives after the
    // writer's finish.
    if (m_stream) {
        auto stopped = std::make_shared<QPromise<void>>();
        QFuture<void> stoppedFuture = stopped->future();
        stopped->start();
        m_stream->stopCapture([stopped] { stopped->finish(); });
        co_await stoppedFuture;
        // The quit took the recording over: it saves and logs the movie, and this coroutine leaves
        // everything to it.
        if (m_pipelineEpoch != epoch) {
            co_return;
        }
    }
    // Audio stops after the stream, so the movie's sound lasts as long as its picture.
    stopSystemAudio();
    if (m_audioMixer) {
        m_audioMixer->stop();
        m_audioMixer.reset();
    }

    std::optional<RecordingWriterCore::FinishOutcome> outcome;
    if (m_writerCore) {
        QFuture<RecordingWriterCore::FinishOutcome> finishing = finishWriterCore();
        outcome = co_await finishing;
        if (m_pipelineEpoch != epoch) {
            co_return;
        }
    }
    const QDateTime endedAt = now();

    // Without a core, there are only default names for the analytics, and no movie is looked for.
    RecordingWriterCore::FinishOutcome facts;
    if (outcome) {
        facts = *outcome;
    } else {
        facts.forensics = QStringLiteral("no writer core");
        facts.container = QStringLiteral("mp4");
        facts.audioCodec = QStringLiteral("aac");
        facts.videoCodec = QStringLiteral("h264");
    }

    std::optional<double> recoveredPartialSeconds;
    // A finish that did not complete may still have left a playable file; it is probed off the
    // main thread.
    if (outcome && !facts.writerCompleted && facts.sessionHadFrames && facts.tempURL) {
        QCoro::Task<std::optional<double>> probing = playableMovieSeconds(*facts.tempURL);
        recoveredPartialSeconds = co_await probing;
        if (m_pipelineEpoch != epoch) {
            co_return;
        }
        if (recoveredPartialSeconds) {
            DiagnosticLog::error(recoveredPartialLine(facts, *recoveredPartialSeconds));
        }
    }

    std::optional<QUrl> movie;
    if (outcome && (facts.writerCompleted || recoveredPartialSeconds) && facts.tempURL) {
        movie = moveToFinalName(*facts.tempURL, facts.suggestedFinalURL);
    }

    // With no start time, the span is zero.
    const QDateTime startedAt = m_startedAt.value_or(endedAt);
    // A pause still in force at the stop is left out too: the movie has nothing of it.
    const double openPause = m_pauseStartedAt ? double(m_pauseStartedAt->msecsTo(endedAt)) / 1000.0 : 0.0;
    // For example, started at 10:00:00 and ended at 10:00:20, with 4.5 s of finished pauses and no
    // open one: 15.5 s, truncated to 15.
    const double spanSeconds =
        double(startedAt.msecsTo(endedAt)) / 1000.0 - m_totalPausedDuration - openPause;
    const qint64 durationSeconds = spanSeconds > 0 ? qint64(std::trunc(spanSeconds)) : 0;
    // The size of the renamed movie when it exists; otherwise the last figure taken while
    // recording.
    qint64 bytes = m_bytesWritten;
    if (movie) {
        const QFileInfo info(movie->toLocalFile());
        if (info.exists()) {
            bytes = info.size();
        }
    }
    // Taken before resetAfterStop clears the service's fields.
    const bool hadSystemAudio = m_hadSystemAudioInPipeline;
    const bool hadMicrophone = m_hadMicrophoneInPipeline;
    const bool micDropped = m_micDropped;
    const int pausedCount = m_pausedCount;
    const CaptureMode mode = m_mode;
    const quint32 displayID = m_displayID;
    const double maxDurationSeconds = m_writerCore ? m_writerCore->config().maxDurationSeconds : 0;
    const QString folderPath = settings.recordingSavePathURL().toLocalFile();

    resetAfterStop();
    // The pipeline is gone; the poster frame and the result go when this ends. Then the allocator
    // hands back what it keeps of them, on either way out.
    const struct ReleaseAtEnd {
        // Runs when the coroutine frame ends, on every co_return below and after the poster frame.
        std::function<void()> release;
        ~ReleaseAtEnd() { release(); }
    } releaseAtEnd{m_platform.releaseFreedMemory};

    if (m_quitting) {
        logMovieAtQuit(movie, facts.forensics);
    }

    // True only for a writer error that reports a failure of the file system.
    const bool fileFailed = facts.writerError && facts.writerError->isFileSystemFailure();
    if (!movie) {
        QString reason;
        // A disk that failed before the first frame is no recording that was too short.
        if (facts.sessionHadFrames || fileFailed) {
            reason = QStringLiteral("writer_finalize_failed");
            // With no error to describe, this falls back to the writer's raw status, as in "writer
            // did not finish (status 3)".
            const QString detail = userFacingFailureDetail(facts.writerError)
                                       .value_or(QStringLiteral("writer did not finish (status ") +
                                                 QString::number(facts.writerStatusRaw) + QLatin1Char(')'));
            DiagnosticLog::error(QStringLiteral("recording: finalize failed") +
                                 (isEncoderMalfunction(facts.writerError)
                                      ? QStringLiteral(" [vt_encoder_malfunction]")
                                      : QString()) +
                                 QStringLiteral(" (") + facts.forensics + QStringLiteral(" writerError=") +
                                 describeWriterError(facts.writerError) + QLatin1Char(')'));
            DiagnosticUploader::shared().noteRecordingCodec(facts.videoCodec + QLatin1Char('/') +
                                                            facts.container);
            Analytics::track(QStringLiteral("recording_error"),
                             {{QStringLiteral("reason"), reason}, {QStringLiteral("writer_error"), detail}});
            Analytics::track(QStringLiteral("recording_failed"),
                             recordingFailedProperties(reason, facts.writerError, facts.usedSoftwareEncoder,
                                                       facts.attempt, hadSystemAudio, facts.container,
                                                       facts.videoCodec, facts.audioCodec));
            if (onFailed && !m_quitting) {
                onFailed(RecordingError(RecordingError::Code::writerSetupFailed, detail));
            }
        } else {
            reason = QStringLiteral("no_frames_before_stop");
            Analytics::track(QStringLiteral("recording_error"), {{QStringLiteral("reason"), reason}});
            Analytics::track(QStringLiteral("recording_failed"),
                             recordingFailedProperties(reason, facts.writerError, facts.usedSoftwareEncoder,
                                                       facts.attempt, hadSystemAudio, facts.container,
                                                       facts.videoCodec, facts.audioCodec));
            if (onFailed && !m_quitting) {
                onFailed(RecordingError(RecordingError::Code::recordingTooShort));
            }
        }
        co_return;
    }

    QImage posterFrame;
    // No poster is made at a quit. m_movieNotShown lets a quit during the extraction still log
    // where the movie is.
    if (!m_quitting) {
        m_movieNotShown = movie;
        QCoro::Task<QImage> posterTask = extractPosterFrame(*movie);
        posterFrame = co_await posterTask;
        // The service may have been destroyed during the extraction; the result is still built
        // from the local copies, but it is delivered only if the service exists.
        if (self) {
            self->m_movieNotShown.reset();
        }
    }

    RecordingResult result;
    result.fileURL = *movie;
    result.mode = mode;
    result.startedAt = startedAt;
    result.endedAt = endedAt;
    result.displayID = displayID;
    result.hadSystemAudio = hadSystemAudio;
    result.hadMicrophone = hadMicrophone;
    result.bytes = bytes;
    result.posterFrame = posterFrame;
    result.recoveredPartialSeconds = recoveredPartialSeconds;
    // Only a stop caused by the maximum length, with a limit set, reports that limit, rounded to
    // whole seconds.
    if (hitMaxDuration && maxDurationSeconds > 0) {
        result.reachedMaxDurationSeconds = int(std::lround(maxDurationSeconds));
    }
    // A partial movie saved after a file-system failure carries the reason it was cut short.
    if (recoveredPartialSeconds && fileFailed) {
        result.cutShortReason = userFacingFailureDetail(facts.writerError);
    }

    Analytics::track(QStringLiteral("recording_stopped"),
                     {{QStringLiteral("duration_sec"), durationSeconds},
                      {QStringLiteral("bytes"), bytes},
                      {QStringLiteral("hit_max_duration"), hitMaxDuration},
                      {QStringLiteral("paused_count"), pausedCount},
                      {QStringLiteral("had_mic_drop"), micDropped},
                      {QStringLiteral("finalize_recovered"), recoveredPartialSeconds.has_value()},
                      {QStringLiteral("used_software_encoder"), facts.usedSoftwareEncoder},
                      {QStringLiteral("encoder_retries"), facts.attempt},
                      {QStringLiteral("container"), facts.container},
                      {QStringLiteral("video_codec"), facts.videoCodec},
                      {QStringLiteral("audio_codec"), facts.audioCodec}});
    // Trailing slashes are removed first, so "/x/y/" and "/x/y" both count as the default folder.
    const bool isDefaultFolder = pathWithoutTrailingSlash(folderPath) ==
                                 pathWithoutTrailingSlash(AppSettings::defaultRecordingSavePath());
    Analytics::track(QStringLiteral("recording_saved"),
                     {{QStringLiteral("save_path_type"),
                       isDefaultFolder ? QStringLiteral("default") : QStringLiteral("custom")},
                      {QStringLiteral("format"), facts.container}});
    if (self && self->onCompleted && !self->m_quitting) {
        self->onCompleted(result);
    }
}

QCoro::Task<std::optional<double>> RecordingService::playableMovieSeconds(QUrl url)
{
    const QFileInfo info(url.toLocalFile());
    // A missing or tiny file is never probed.
    if (!mayBePlayable(info)) {
        co_return std::nullopt;
    }
    QFuture<std::optional<MovieFileProbe::Info>> probing =
        QtConcurrent::run([probe = m_platform.probeMovie, path = info.filePath()] { return probe(path); });
    const std::optional<MovieFileProbe::Info> movie = co_await probing;
    co_return playableSeconds(movie);
}

QCoro::Task<QImage> RecordingService::extractPosterFrame(QUrl from)
{
    QFuture<QImage> decoding = QtConcurrent::run(
        [frame = m_platform.movieFrame, path = from.toLocalFile()] { return frame(path, 1.0); });
    const QImage image = co_await decoding;
    co_return image;
}

QVariantMap RecordingService::recordingFailedProperties(const QString& reason,
                                                        const std::optional<WriterError>& error,
                                                        bool usedSoftware, int retries, bool hadSystemAudio,
                                                        const QString& container, const QString& videoCodec,
                                                        const QString& audioCodec)
{
    // The error's own fields first; the other properties are inserted afterwards.
    QVariantMap properties = errorAnalyticsFields(error);
    properties.insert(QStringLiteral("reason"), reason);
    properties.insert(QStringLiteral("used_software_encoder"), usedSoftware);
    properties.insert(QStringLiteral("encoder_retries"), retries);
    properties.insert(QStringLiteral("had_system_audio"), hadSystemAudio);
    properties.insert(QStringLiteral("container"), container);
    properties.insert(QStringLiteral("video_codec"), videoCodec);
    properties.insert(QStringLiteral("audio_codec"), audioCodec);
    return properties;
}

QUrl RecordingService::freeName(const QUrl& wanted)
{
    const QString path = wanted.toLocalFile();
    // A free name is returned unchanged.
    if (!QFileInfo::exists(path)) {
        return wanted;
    }
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    // Only the last suffix is removed: "a.tmp.mp4" gives the stem "a.tmp" and the suffix "mp4".
    const QString stem =
        info.fileName().left(info.fileName().size() - (suffix.isEmpty() ? 0 : suffix.size() + 1));
    // Counts from 2 until a name is free: "Clip.mp4" becomes "Clip (2).mp4", then "Clip (3).mp4".
    // The loop has no upper limit.
    for (int n = 2;; ++n) {
        const QString candidate =
            info.dir().filePath(stem + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') +
                                (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
        if (!QFileInfo::exists(candidate)) {
            return QUrl::fromLocalFile(candidate);
        }
    }
}

QString RecordingService::defaultFilename(const QDateTime& now)
{
    // The date, then "at", then the time with dots in place of colons, followed by the movie
    // extension.
    return QStringLiteral("Quillshot Recording ") + now.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss")) +
           QLatin1Char('.') + kMovieExtension;
}

RecordingService::OutputURLs RecordingService::uniqueOutputURLs(const QUrl& folderURL, const QDateTime& now)
{
    const QDir folder(folderURL.toLocalFile());
    const QString name = defaultFilename(now);
    // The name without its ".mp4", so the numbered forms can be built from it.
    const QString base = name.left(name.size() - kMovieExtension.size() - 1);

    // A temporary file left by an earlier recording may be the only copy of that movie, and the
    // writer may finish under either container's extension: every one of those names must be
    // free, or the new recording would overwrite or later replace an earlier one.
    QString stem = base;
    // For example, when "Name.tmp.mov" exists, the first stem tried after it is "Name (2)".
    for (int n = 2; nameIsTaken(folder, stem); ++n) {
        stem = base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')');
    }
    // The final name first, then the temporary one with ".tmp." before the extension.
    return {QUrl::fromLocalFile(folder.filePath(stem + QLatin1Char('.') + kMovieExtension)),
            QUrl::fromLocalFile(folder.filePath(stem + QStringLiteral(".tmp.") + kMovieExtension))};
}

bool RecordingService::moveWithoutReplacing(const QUrl& from, const QUrl& to)
{
    // QFile::rename refuses an existing target (renameat2 with RENAME_NOREPLACE on Linux), so a
    // movie that appeared under the final name in the meantime is never replaced.
    return QFile::rename(from.toLocalFile(), to.toLocalFile());
}

qint64 RecordingService::freeBytes(const QUrl& at) const
{
    const QString path = at.toLocalFile();
    // Answers -1 for an empty path, a missing folder or a volume that is not ready; the start then
    // skips its space check.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        return -1;
    }
    QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady()) {
        return -1;
    }
    return storage.bytesAvailable();
}

QString RecordingService::describeWriterError(const std::optional<WriterError>& error)
{
    if (!error) {
        return QStringLiteral("none");
    }
    // Reads as "domain#code: text | reason=... | underlying=domain#code: text", leaving out the
    // parts that are absent.
    QStringList parts{shortForm(*error)};
    if (error->failureReason) {
        parts << QStringLiteral("reason=") + *error->failureReason;
    }
    if (error->underlying) {
        parts << QStringLiteral("underlying=") + shortForm(*error->underlying);
    }
    return parts.join(QStringLiteral(" | "));
}

std::optional<QString> RecordingService::userFacingFailureDetail(const std::optional<WriterError>& error)
{
    if (!error) {
        return std::nullopt;
    }
    // The checks run in order: the writer's own disk-full code, then a POSIX no-space cause, then
    // an encoder status under a writer error, and otherwise the error's own description.
    if (error->domain == WriterError::writerDomain && error->code == WriterError::writerDiskFullCode) {
        return diskFullPhrase();
    }
    const WriterError* cause = error->underlying.get();
    if (cause && cause->domain == WriterError::posixDomain && cause->code == WriterError::posixNoSpaceCode) {
        return diskFullPhrase();
    }
    if (error->domain == WriterError::writerDomain && cause && isEncoderStatus(*cause)) {
        return QString::fromUtf8(
                   "this computer's video encoder stopped responding (error %1). We automatically "
                   "tried several recording formats, but none could encode on this computer right "
                   "now \u2014 close any other recording or screen-sharing apps and try again, or "
                   "restart your computer if it keeps happening")
            .arg(cause->code);
    }
    return error->localizedDescription;
}

bool RecordingService::isEncoderMalfunction(const std::optional<WriterError>& error)
{
    // Only an encoder status given as the underlying cause counts, not one on the error itself.
    return error && error->underlying && isEncoderStatus(*error->underlying);
}

QVariantMap RecordingService::errorAnalyticsFields(const std::optional<WriterError>& error)
{
    // error_present is always included, so that events with and without an error can be told
    // apart.
    QVariantMap fields{{QStringLiteral("error_present"), error.has_value()}};
    if (!error) {
        return fields;
    }
    fields.insert(QStringLiteral("error_domain"), error->domain);
    fields.insert(QStringLiteral("error_code"), error->code);
    if (error->underlying) {
        fields.insert(QStringLiteral("underlying_domain"), error->underlying->domain);
        fields.insert(QStringLiteral("underlying_code"), error->underlying->code);
    }
    if (error->failureReason) {
        fields.insert(QStringLiteral("failure_reason"), *error->failureReason);
    }
    return fields;
}
