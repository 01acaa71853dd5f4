/*
 * Turns screen frames and system and microphone audio into one movie file, and when a writer fails
 * it walks a ladder of encoder settings while keeping what can be kept. The first usable frame
 * builds the writer and starts the session at its time; after that, frames and audio are written
 * only in rising time order, and audio that comes before the first frame is dropped. With the
 * microphone mixed in, system audio goes through the audio graph and comes back through the
 * graph's callback, and a watchdog switches to direct passthrough when the graph goes silent.
 * Pause and mute flags sit under one lock and the UI snapshot under another, so other threads can
 * set and read them. finish and abort run on the serial queue: finish closes the movie, writes it
 * back if its folder vanished, and cuts a broken one back to its last whole fragment.
 */
#include "Services/RecordingWriterCore.h"

#include "Models/AppSettings.h"
#include "Platform/FragmentedMovieFile.h"
#include "Platform/MonotonicClock.h"
#include "Platform/UserFileMode.h"
#include "Services/DiagnosticLog.h"
#include "Services/RecordingAudioGraph.h"
#include "Services/RecordingService.h"
#include "Services/RecordingWriterSettings.h"
#include "Utilities/SerialQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QStorageInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <utility>

namespace {

// How often the system-audio meter is recomputed: 100,000,000 ns is 100 ms.
constexpr quint64 kLevelIntervalNanos = 100000000;

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Both times are put on a nanosecond timescale before subtracting, so times with different
// timescales can be compared. For example, 1.0 s to 2.5 s gives 1.5; the result is negative when
// to lies before from.
double secondsBetween(const MediaTime& from, const MediaTime& to)
{
    return double(to.rescaled(1000000000) - from.rescaled(1000000000)) / 1e9;
}

// Seconds between two optional times, with two decimals, for the forensics line. Gives "?" when
// either time is missing or invalid, or when the difference is not finite.
QString span(const std::optional<MediaTime>& from, const std::optional<MediaTime>& to)
{
    if (!from || !to || !from->isValid() || !to->isValid()) {
        return QStringLiteral("?");
    }
    const double seconds = secondsBetween(*from, *to);
    return std::isfinite(seconds) ? QString::asprintf("%.2f", seconds) : QStringLiteral("?");
}

// A missing hardware encoder is logged as info once per process, by whichever thread swaps the
// flag first. Every other setup failure is logged as an error.
void logSetUpFailure(const WriterError& error, const QString& line)
{
    if (error.isMissingHardwareDevice()) {
        // A machine without a hardware encoder is what the software rungs are for: worth knowing
        // once, not an error of every recording.
        static std::atomic<bool> told = false;
        if (!told.exchange(true)) {
            DiagnosticLog::info(line);
        }
        return;
    }
    DiagnosticLog::error(line);
}

// Puts a code and a text in the RecordingService domain, for failures found here rather than
// reported by the writer.
WriterError serviceError(int code, const QString& description)
{
    return WriterError::make(QStringLiteral("RecordingService"), code, description);
}

} // namespace

// Only whether the variable is set counts; its value is not read.
bool RecordingWriterCore::Config::fakeEncoderFailRequested()
{
    return qEnvironmentVariableIsSet("QUIL_FAKE_ENCODER_FAIL");
}

// The core hands weak and shared pointers to itself to callbacks and queue tasks, which needs it
// to be owned by a shared_ptr from the start; create makes sure of that.
std::shared_ptr<RecordingWriterCore> RecordingWriterCore::create(SerialQueue& queue, Config config,
                                                                 MovieWriter::Factory writerFactory,
                                                                 UptimeClock uptimeNanos)
{
    return std::shared_ptr<RecordingWriterCore>(
        new RecordingWriterCore(queue, std::move(config), std::move(writerFactory), std::move(uptimeNanos)));
}

// An empty writer factory falls back to the standard writer, and an empty clock to the monotonic
// clock, so tests set only the parts they replace.
RecordingWriterCore::RecordingWriterCore(SerialQueue& queue, Config config,
                                         MovieWriter::Factory writerFactory, UptimeClock uptimeNanos)
    : m_queue(queue)
    , m_config(std::move(config))
    , m_writerFactory(writerFactory ? std::move(writerFactory) : MovieWriter::standardFactory())
    , m_uptimeNanos(uptimeNanos ? std::move(uptimeNanos) : UptimeClock(&MonotonicClock::nanoseconds))
    , m_ladder(m_config.earlyRetryWindowSeconds)
{
}

// The graph's callback holds only a weak pointer. It does not keep the core alive, and mixed
// samples that arrive after the core is gone are dropped. A null graph sets no callback.
void RecordingWriterCore::attachGraph(std::shared_ptr<RecordingAudioGraph> graph)
{
    m_graph = std::move(graph);
    if (m_graph) {
        std::weak_ptr<RecordingWriterCore> weak = weak_from_this();
        m_graph->onMixedSample = [weak](const AudioSampleBuffer& chunk) {
            if (std::shared_ptr<RecordingWriterCore> self = weak.lock()) {
                self->appendMixedAudioSample(chunk);
            }
        };
    }
}

// pausedSinceLastCount stays set until countRecordedTime takes it. A pause and resume between two
// frames is therefore still seen, even though paused reads false again by then.
void RecordingWriterCore::setPaused(bool paused)
{
    std::lock_guard lock(m_controlLock);
    m_controlFlags.paused = paused;
    m_controlFlags.pausedSinceLastCount = m_controlFlags.pausedSinceLastCount || paused;
}

// Reads and clears the flag in one step under the lock, so a pause set meanwhile is either taken
// now or kept for the next frame.
bool RecordingWriterCore::takePausedSinceLastCount()
{
    std::lock_guard lock(m_controlLock);
    return std::exchange(m_controlFlags.pausedSinceLastCount, false);
}

void RecordingWriterCore::setSystemAudioMuted(bool muted)
{
    std::lock_guard lock(m_controlLock);
    m_controlFlags.systemAudioMuted = muted;
}

void RecordingWriterCore::setMicMuted(bool muted)
{
    std::lock_guard lock(m_controlLock);
    m_controlFlags.micMuted = muted;
}

// Returns a copy taken under the lock, so a caller reads the pause and mute flags as one
// consistent set.
RecordingWriterCore::ControlFlags RecordingWriterCore::controlFlags() const
{
    std::lock_guard lock(m_controlLock);
    return m_controlFlags;
}

// A copy of the meters and file details for the UI, taken under the UI lock.
RecordingWriterCore::UISnapshot RecordingWriterCore::uiSnapshot() const
{
    std::lock_guard lock(m_uiLock);
    return m_uiState;
}

// -1 when there is no writer; otherwise the writer's status as its enum value, for logs and the
// outcome.
int RecordingWriterCore::writerStatusRaw() const
{
    return m_writer ? int(m_writer->status()) : -1;
}

// Deletes only paths this core has recorded in m_createdFiles, so a file someone else put under
// the same name is never removed. An empty optional does nothing.
void RecordingWriterCore::removeOwnFile(const std::optional<QUrl>& file)
{
    if (!file) {
        return;
    }
    const QString path = file->toLocalFile();
    if (m_createdFiles.contains(path)) {
        QFile::remove(path);
        m_createdFiles.remove(path);
    }
}

// MARK: Screen frames

void RecordingWriterCore::appendScreenSample(const ScreenSample& sample)
{
    // Frames are ignored after a terminal failure, and once finish or abort has run.
    if (m_terminalFailure || m_inputsFinalized) {
        return;
    }
    // Frames are not re-timed around a pause: the movie jumps over it. Paused time does not
    // count toward the maximum length, as the bar's time leaves it out.
    if (controlFlags().paused) {
        return;
    }
    // A frame without a valid time can't be placed in the movie.
    if (!sample.pts.isValid()) {
        return;
    }

    // Picks the picture to write. A complete frame with pixels is used and remembered. An idle or
    // blank frame, or one without pixels, repeats the last complete picture at the new time;
    // before any complete picture, such a frame is dropped and counted. A frame with pixels and
    // any other status is dropped too.
    QImage frame;
    const std::optional<ScreenFrameStatus> status = frameStatus(sample);
    const bool hasImage = !sample.image.isNull();
    if ((!status || *status == ScreenFrameStatus::complete) && hasImage) {
        m_lastCompleteImage = sample.image;
        frame = sample.image;
    } else if (!hasImage || *status == ScreenFrameStatus::idle || *status == ScreenFrameStatus::blank) {
        const std::optional<ScreenSample> duplicate =
            m_lastCompleteImage.isNull() ? std::nullopt : makeDuplicateFrame(m_lastCompleteImage, sample.pts);
        if (!duplicate) {
            ++m_imagelessFramesDropped;
            return;
        }
        frame = duplicate->image;
        ++m_idleFramesSynthesized;
    } else {
        ++m_imagelessFramesDropped;
        return;
    }

    // The writer is built by the first usable frame. If every rung fails, fireFatal has already
    // been called and the frame is dropped.
    if (!m_writer) {
        buildWriterWalkingLadder();
    }
    if (!m_writer) {
        return;
    }
    checkFirstFrame(frame);

    // The first frame this writer takes starts its session. buildWriter resets these times, so a
    // rebuilt writer's session starts at its next frame.
    const MediaTime pts = sample.pts;
    if (!m_firstVideoPTS) {
        m_firstVideoPTS = pts;
        m_sessionStartedAtPTS = pts;
        m_writer->startSession(pts);
    }
    // A frame before the session start is dropped, and so is one not later than the last written
    // frame. Equal times count as out of order.
    if (pts < *m_sessionStartedAtPTS || (m_lastVideoPTS && !(*m_lastVideoPTS < pts))) {
        ++m_droppedNonMonotonicVideo;
        return;
    }
    // A writer that failed under an audio buffer takes no frame either: waiting for it to be
    // ready would record nothing while the clock runs on.
    if (m_writer->status() == MovieWriter::Status::failed) {
        handleScreenAppendFailure(pts);
        return;
    }
    // A writer that isn't ready skips this frame without error. The time still counts toward the
    // maximum length below.
    if (m_writer->isReadyForMoreMediaData()) {
        if (shouldFakeFailThisAppend() || !m_writer->appendVideo(frame, pts)) {
            handleScreenAppendFailure(pts);
            return;
        }
        m_videoSamplesAppended = true;
        m_anyVideoEverAppended = true;
        m_lastVideoPTS = pts;
    }

    // Logs once when no system-audio buffer has come 3 seconds after the session start while
    // system audio is wanted; the recording goes on.
    const double seconds = secondsBetween(*m_sessionStartedAtPTS, pts);
    if (!m_zeroAudioWarned && seconds > 3 && m_config.wantsSystemAudio && m_sckAudioBuffersReceived == 0) {
        m_zeroAudioWarned = true;
        DiagnosticLog::warn(
            QStringLiteral("recording: no system-audio buffers from the OS 3s into the session"));
    }
    countRecordedTime(pts);
}

void RecordingWriterCore::countRecordedTime(MediaTime pts)
{
    // Adds the time since the last counted frame unless a pause came between them, so paused spans
    // are left out. For example, frames at 10.0 s and 10.2 s add 0.2 s; with a pause between them
    // they add nothing, and 10.2 s becomes the new base.
    const bool pausedBetween = takePausedSinceLastCount();
    if (m_lastCountedPTS && !pausedBetween) {
        m_recordedSeconds += secondsBetween(*m_lastCountedPTS, pts);
    }
    m_lastCountedPTS = pts;
    // onMaxDurationReached fires at most once per core. A maximum of zero or less means there is
    // no limit.
    if (!m_maxDurationFired && m_config.maxDurationSeconds > 0 &&
        m_recordedSeconds >= m_config.maxDurationSeconds) {
        m_maxDurationFired = true;
        if (onMaxDurationReached) {
            onMaxDurationReached();
        }
    }
}

void RecordingWriterCore::checkFirstFrame(const QImage& image)
{
    // Runs for the core's first frame only, not once per rung. It logs the frame's size and pixel
    // format, and warns and sends an analytics event when the size differs from the configured
    // one. Nothing is adjusted, and the frame is still written.
    if (m_firstFrameDimsChecked) {
        return;
    }
    m_firstFrameDimsChecked = true;
    const int width = image.width();
    const int height = image.height();
    const int pixelFormat = int(image.format());
    DiagnosticLog::info(
        QStringLiteral("recording: first frame %1x%2 pixfmt=%3").arg(width).arg(height).arg(pixelFormat));
    if (width == m_config.pixelWidth && height == m_config.pixelHeight) {
        return;
    }
    DiagnosticLog::warn(QStringLiteral("recording: first-frame dims %1x%2 != writer %3x%4 (pixfmt=%5)")
                            .arg(width)
                            .arg(height)
                            .arg(m_config.pixelWidth)
                            .arg(m_config.pixelHeight)
                            .arg(pixelFormat));
    if (onAnalyticsEvent) {
        onAnalyticsEvent(QStringLiteral("recording_dimension_mismatch"),
                         {{QStringLiteral("frame_w"), width},
                          {QStringLiteral("frame_h"), height},
                          {QStringLiteral("writer_w"), m_config.pixelWidth},
                          {QStringLiteral("writer_h"), m_config.pixelHeight},
                          {QStringLiteral("pixel_format"), pixelFormat}});
    }
}

// MARK: Writer and ladder

std::optional<WriterError> RecordingWriterCore::buildWriter(WriterLadder::Rung rung)
{
    // Tears the previous writer down first: it cancels the writer, closes the read handle, and
    // deletes the file if this core made it. Only then does it drop the lock.
    if (m_writer) {
        m_writer->cancelWriting();
    }
    m_openMovie.reset();
    removeOwnFile(m_currentTempURL);
    // Only once the file is gone: unlocked, it would look like a crash's leftover.
    m_movieLock.reset();
    m_writer.reset();
    m_currentTempURL.reset();

    // A new writer starts a new session. Times, recorded seconds and the once-per-rung failure
    // logs are reset, so the next frame opens the session.
    m_firstVideoPTS.reset();
    m_sessionStartedAtPTS.reset();
    m_lastVideoPTS.reset();
    m_lastAudioPTS.reset();
    m_lastCountedPTS.reset();
    m_recordedSeconds = 0;
    m_videoSamplesAppended = false;
    m_audioSamplesAppended = false;
    m_encoderFailureReportedThisRung = false;
    m_audioAppendFailureLoggedThisRung = false;

    // The file name takes the rung's container as its extension, so each rung may write to a
    // different name.
    const QUrl file = url(m_config.tempURL, WriterLadder::container(rung));
    const QString path = file.toLocalFile();
    // A file an earlier rung left under this name is removed first, but only if this core made it.
    removeOwnFile(file);
    // Made and locked before the writer opens it, so there is no moment at which it is written
    // unlocked. A name that is taken is someone else's file: only a file this recording made may
    // be replaced. Any other reason it can't be made is the writer's to report, as it tries.
    bool nameTaken = false;
    std::unique_ptr<FileWriteLock> movieLock = FileWriteLock::create(path, &nameTaken);
    // A lock object means the file was created here, so the path is recorded as owned even when
    // the lock itself could not be taken. That case is only warned about.
    if (movieLock) {
        m_createdFiles.insert(path);
        if (!movieLock->isLocked()) {
            DiagnosticLog::warn(QStringLiteral("recording: could not lock the movie file (%1); a Quillshot "
                                               "started meanwhile can't tell that it is being written")
                                    .arg(movieLock->lockError()));
        }
    }
    // An existing file under the name ends this setup before any writer opens it. The error is a
    // service-domain EEXIST wrapping the POSIX one.
    if (nameTaken) {
        return serviceError(
                   -EEXIST,
                   QStringLiteral("a file named %1 is already there").arg(QFileInfo(path).fileName()))
            .withUnderlying(
                WriterError::make(WriterError::posixDomain, EEXIST, QStringLiteral("File exists")));
    }

    // Video settings follow the rung and the configured size, bitrate and rate. An audio track is
    // set up only when the config wants one, together with a hint of the format its buffers will
    // arrive in.
    MovieWriterSettings settings;
    settings.container = WriterLadder::container(rung);
    settings.video = RecordingWriterSettings::videoSettings(rung, m_config.pixelWidth, m_config.pixelHeight,
                                                            m_config.bitrate, m_config.fps);
    if (m_config.wantsAudioTrack()) {
        settings.audio = RecordingWriterSettings::audioSettings(rung);
        settings.audioSourceHint = audioSourceFormatHint(m_config.micMixEnabled, m_capturedSystemAudioFormat);
    }
    std::unique_ptr<MovieWriter> writer = m_writerFactory(path, settings);
    // The path is recorded as owned as soon as it exists after startWriting, so a failed start can
    // still delete a file the writer made.
    const bool started = writer && writer->startWriting();
    if (QFileInfo::exists(path)) {
        m_createdFiles.insert(path);
    }
    // On failure the writer's own error is used when it has one; otherwise the service error with
    // code 2 is returned.
    if (!started) {
        std::optional<WriterError> error = writer ? writer->error() : std::nullopt;
        removeOwnFile(file);
        return error ? *error : serviceError(2, QStringLiteral("startWriting failed"));
    }

    // From here the writer, its lock, its file name and the read handle belong to the core until
    // the next buildWriter, finishOnQueue or abortOnQueue.
    m_writer = std::move(writer);
    m_movieLock = std::move(movieLock);
    m_currentTempURL = file;
    // While this handle is open the movie's data stays reachable, even when somebody removes
    // the folder during the recording.
    m_openMovie = std::make_unique<QFile>(path);
    // A handle that won't open is not an error. The recording goes on, but restoreVanishedMovie
    // then has nothing to copy from.
    if (!m_openMovie->open(QIODevice::ReadOnly)) {
        m_openMovie.reset();
    }
    // The UI sees the new file, container and audio codec under the UI lock.
    std::lock_guard lock(m_uiLock);
    m_uiState.tempURL = file;
    m_uiState.container = WriterLadder::container(rung);
    m_uiState.audioCodec = WriterLadder::audioCodec(rung);
    return std::nullopt;
}

void RecordingWriterCore::buildWriterWalkingLadder()
{
    // Tries rungs until one builds or the recording ends. A file-system failure ends it at once.
    // Otherwise decide, given no elapsed time, either gives up or leaves the ladder on the rung
    // the next pass builds. The last error stays in m_terminalError for the outcome.
    while (!m_terminalFailure) {
        const WriterLadder::Rung rung = m_ladder.rung();
        const std::optional<WriterError> error = buildWriter(rung);
        if (!error) {
            return;
        }
        m_terminalError = error;
        logSetUpFailure(*error, QStringLiteral("recording: writer setup failed on attempt %1 (%2/%3): %4")
                                    .arg(WriterLadder::raw(rung))
                                    .arg(WriterLadder::container(rung), WriterLadder::audioCodec(rung),
                                         RecordingService::describeWriterError(error)));
        sendEncoderFailed(QStringLiteral("writer_setup"), error);
        if (error->isFileSystemFailure()) {
            // Every rung writes to the same folder: another encoder would fail the same way.
            DiagnosticLog::error(QString::fromUtf8(
                "recording: the movie file cannot be written \u2014 ending the recording without "
                "trying another encoder"));
            m_terminalFailure = true;
            fireFatal();
            return;
        }
        if (m_ladder.decide(std::nullopt).kind == WriterLadder::Decision::Kind::giveUp) {
            m_terminalFailure = true;
            fireFatal();
        }
    }
}

void RecordingWriterCore::sendEncoderFailed(const QString& site, const std::optional<WriterError>& error)
{
    // Nothing is built when there is no listener. The rung fields come from the ladder's current
    // rung, so this must run before the ladder moves on, as both callers do.
    if (!onAnalyticsEvent) {
        return;
    }
    const WriterLadder::Rung rung = m_ladder.rung();
    QVariantMap properties = RecordingService::errorAnalyticsFields(error);
    properties.insert(QStringLiteral("site"), site);
    properties.insert(QStringLiteral("attempt"), WriterLadder::raw(rung));
    properties.insert(QStringLiteral("encoder"), WriterLadder::usesSoftwareEncoder(rung)
                                                     ? QStringLiteral("software")
                                                     : QStringLiteral("hardware"));
    properties.insert(QStringLiteral("video_codec"),
                      WriterLadder::analyticsValue(WriterLadder::videoCodec(rung)));
    properties.insert(QStringLiteral("container"), WriterLadder::container(rung));
    properties.insert(QStringLiteral("audio_codec"), WriterLadder::audioCodec(rung));
    properties.insert(QStringLiteral("had_system_audio"), m_config.wantsSystemAudio);
    onAnalyticsEvent(QStringLiteral("recording_encoder_failed"), properties);
}

void RecordingWriterCore::handleScreenAppendFailure(MediaTime failurePTS)
{
    // Keeps the writer's error for the outcome. Only the first failure of each rung is logged and
    // reported, so a run of failing frames gives one line.
    const std::optional<WriterError> writerError = m_writer ? m_writer->error() : std::nullopt;
    if (writerError) {
        m_terminalError = writerError;
    }
    if (!m_encoderFailureReportedThisRung) {
        m_encoderFailureReportedThisRung = true;
        DiagnosticLog::error(QStringLiteral("recording: screen append failed (status=%1, error=%2)")
                                 .arg(writerStatusRaw())
                                 .arg(RecordingService::describeWriterError(writerError)));
        sendEncoderFailed(QStringLiteral("screen_append"), writerError);
    }
    if (writerError && writerError->isFileSystemFailure()) {
        // A full disk or a failing device is no encoder's fault: a lower rung would write to the
        // same place. The writer and its file stay for finish to close and cut.
        DiagnosticLog::error(QString::fromUtf8("recording: the movie file could not be written \u2014 "
                                               "stopping to salvage what's on disk"));
        m_terminalFailure = true;
        fireFatal();
        return;
    }
    // Time from the first frame to the failure, so the ladder can weigh how far into the recording
    // the failure came; it gets none when no frame was written.
    std::optional<double> seconds;
    if (m_firstVideoPTS) {
        seconds = secondsBetween(*m_firstVideoPTS, failurePTS);
    }
    const WriterLadder::Decision decision = m_ladder.decide(seconds);
    if (decision.kind == WriterLadder::Decision::Kind::giveUp) {
        DiagnosticLog::error(QString::fromUtf8(
            "recording: writer dead with no retry available \u2014 stopping to salvage what's on disk"));
        // The writer and its file stay: finish can still close or recover them.
        m_terminalFailure = true;
        fireFatal();
        return;
    }
    // Any other decision rebuilds on the ladder's new rung. buildWriter removes the old writer and
    // its file, so what the failed rung wrote is not kept.
    DiagnosticLog::warn(QStringLiteral("recording: recreating the writer on attempt %1 (%2)")
                            .arg(WriterLadder::raw(decision.rung))
                            .arg(WriterLadder::humanLabel(decision.rung)));
    buildWriterWalkingLadder();
}

bool RecordingWriterCore::shouldFakeFailThisAppend()
{
    // Simulated failure, turned on by QUIL_FAKE_ENCODER_FAIL. It fails the first append on a rung
    // whose raw number is above the last one failed and that has a next rung. The last rung is
    // never failed, so the ladder always ends on a rung that records.
    const WriterLadder::Rung rung = m_ladder.rung();
    if (!m_config.fakeEncoderFail || !WriterLadder::next(rung) ||
        m_fakeFailedOnRungRaw >= WriterLadder::raw(rung)) {
        return false;
    }
    m_fakeFailedOnRungRaw = WriterLadder::raw(rung);
    DiagnosticLog::warn(
        QString::fromUtf8(
            "recording: QUIL_FAKE_ENCODER_FAIL \u2014 simulating screen-append failure on attempt %1")
            .arg(m_fakeFailedOnRungRaw));
    return true;
}

void RecordingWriterCore::fireFatal()
{
    // Reports a fatal failure at most once, however many paths reach it.
    if (m_fatalFired) {
        return;
    }
    m_fatalFired = true;
    if (onFatalWriterFailure) {
        onFatalWriterFailure();
    }
}

// MARK: Audio

void RecordingWriterCore::appendSystemAudioSample(const AudioSampleBuffer& buffer)
{
    // Counts the buffer and remembers the first buffer's format. buildWriter uses that format as
    // the audio hint when the mic is not mixed; a writer built before any system buffer has
    // arrived gets no hint.
    if (m_terminalFailure || m_inputsFinalized || !buffer.dataReady) {
        return;
    }
    ++m_sckAudioBuffersReceived;
    if (!m_capturedSystemAudioFormat) {
        m_capturedSystemAudioFormat = buffer.format;
    }
    const ControlFlags control = controlFlags();
    if (control.paused) {
        // A paused mix has nothing to say either: the starvation clock starts again on resume.
        if (m_graphFeedStartedNanos != 0) {
            // Only a clock that has started is pushed forward. One still at 0 starts in
            // checkGraphStarvation.
            m_graphFeedStartedNanos = m_uptimeNanos();
        }
        return;
    }
    // With the mic mixed in, system audio goes to the graph until the watchdog bypasses it, and
    // the graph's output comes back through appendMixedAudioSample. Once bypassed, each buffer is
    // converted by the graph's passthrough and written directly; a buffer that can't be converted
    // is dropped and counted.
    if (m_config.micMixEnabled) {
        if (!m_graphBypassed) {
            checkGraphStarvation(control);
            if (!m_graphBypassed) {
                // Muting system audio is the graph's business while it mixes.
                if (m_graph) {
                    m_graph->ingestSystemSampleOnWorkQueue(buffer);
                }
                return;
            }
        }
        updatePassthroughLevelIfDue(buffer, control.systemAudioMuted);
        if (control.systemAudioMuted) {
            return;
        }
        const std::optional<AudioSampleBuffer> converted =
            m_graph ? m_graph->makeCanonicalPassthrough(buffer) : std::nullopt;
        if (!converted) {
            ++m_bypassDroppedBuffers;
            return;
        }
        ++m_bypassConvertedBuffers;
        appendAudioBuffer(*converted);
        return;
    }
    // Without the mix, buffers go to the writer as captured. The meter is updated from them either
    // way and shows 0 while muted.
    updatePassthroughLevelIfDue(buffer, control.systemAudioMuted);
    if (control.systemAudioMuted) {
        return;
    }
    appendAudioBuffer(buffer);
}

void RecordingWriterCore::checkGraphStarvation(const ControlFlags& control)
{
    // The graph counts as starving when neither its feed start nor its last mixed output lies
    // within graphStarvationSeconds. For example, with 2 s, a feed that started at 10 s and has
    // given no output yet, a buffer at 12.5 s finds 2.5 s of silence and bypasses the graph.
    const quint64 now = m_uptimeNanos();
    if (m_graphFeedStartedNanos == 0) {
        m_graphFeedStartedNanos = now;
    }
    // With both inputs muted the graph has nothing to say; that is not starving. Nor is a graph
    // whose microphone has not delivered yet: system audio does not wait for it.
    if ((control.systemAudioMuted && control.micMuted) || (m_graph && !m_graph->micDrives())) {
        // With both inputs muted, or no mic data yet, the clock restarts, so silence counts only
        // while the graph should be producing.
        m_graphFeedStartedNanos = now;
        return;
    }
    const quint64 reference = std::max(m_graphFeedStartedNanos, m_lastGraphEmitNanos);
    if (double(now - reference) / 1e9 <= m_config.graphStarvationSeconds) {
        return;
    }
    // The bypass holds until reArmOnQueue clears it. The UI flag shows it, and the outcome reports
    // it as micDroppedByWatchdog.
    m_graphBypassed = true;
    {
        std::lock_guard lock(m_uiLock);
        m_uiState.graphBypassed = true;
    }
    DiagnosticLog::error(
        QString::fromUtf8(
            "recording: audio mix graph produced nothing for >%1s while system audio flows "
            "\u2014 bypassing to direct system-audio passthrough (mic dropped from the mix) [%2]")
            .arg(qint64(m_config.graphStarvationSeconds))
            .arg(m_graph ? m_graph->diagnosticsSummary() : QStringLiteral("no graph")));
    // The system audio that waited for the microphone is written before the passthrough goes on.
    if (m_graph) {
        m_graph->continueWithoutMicOnWorkQueue();
    }
    if (onGraphBypassed) {
        onGraphBypassed();
    }
}

void RecordingWriterCore::updatePassthroughLevelIfDue(const AudioSampleBuffer& buffer, bool muted)
{
    // Recomputes at most every 100 ms; in between, the meter keeps its value. A louder peak shows
    // at once, and a quieter one lets the meter fall by a factor of 0.6 per step. For example,
    // from 0.5, peaks of 0.1 show 0.3 and then 0.18. A buffer peakLevel can't read counts as 0.
    const quint64 now = m_uptimeNanos();
    if (m_lastLevelComputeNanos && now - *m_lastLevelComputeNanos < kLevelIntervalNanos) {
        return;
    }
    m_lastLevelComputeNanos = now;
    const float level = muted ? 0.0f : peakLevel(buffer).value_or(0.0f);
    std::lock_guard lock(m_uiLock);
    m_uiState.systemAudioLevel = std::max(level, m_uiState.systemAudioLevel * 0.6f);
}

void RecordingWriterCore::reArmGraphIfBypassed()
{
    // The work runs on the queue, between samples. The weak pointer lets a core that is gone by
    // then skip it.
    std::weak_ptr<RecordingWriterCore> weak = weak_from_this();
    m_queue.dispatch([weak] {
        if (std::shared_ptr<RecordingWriterCore> self = weak.lock()) {
            self->reArmOnQueue();
        }
    });
}

void RecordingWriterCore::reArmOnQueue()
{
    // Clears the bypass and both clocks, so the starvation count starts fresh with the next system
    // buffer, and resets the graph. Does nothing when the graph is not bypassed.
    if (!m_graphBypassed) {
        return;
    }
    m_graphBypassed = false;
    m_graphFeedStartedNanos = 0;
    m_lastGraphEmitNanos = 0;
    if (m_graph) {
        m_graph->resetForReArm();
    }
    {
        std::lock_guard lock(m_uiLock);
        m_uiState.graphBypassed = false;
    }
    DiagnosticLog::info(QString::fromUtf8(
        "recording: mic re-enabled \u2014 re-arming the audio mix graph after a prior starvation bypass"));
}

void RecordingWriterCore::ingestMicSample(const AudioSampleBuffer& buffer)
{
    // The buffer is copied into the task and handled on the queue. A core that is gone by then
    // drops it.
    std::weak_ptr<RecordingWriterCore> weak = weak_from_this();
    m_queue.dispatch([weak, buffer] {
        if (std::shared_ptr<RecordingWriterCore> self = weak.lock()) {
            self->ingestMicOnQueue(buffer);
        }
    });
}

void RecordingWriterCore::ingestMicOnQueue(const AudioSampleBuffer& buffer)
{
    // Mic buffers are dropped after a failure or a finish, while the graph is bypassed, while
    // paused, and when the buffer is not ready. Only the graph takes them, never the writer
    // directly.
    if (m_terminalFailure || m_inputsFinalized || m_graphBypassed || controlFlags().paused ||
        !buffer.dataReady) {
        return;
    }
    if (m_graph) {
        m_graph->ingestMicSampleOnWorkQueue(buffer);
    }
}

void RecordingWriterCore::appendMixedAudioSample(const AudioSampleBuffer& buffer)
{
    // The output time is stamped before anything is checked, so the watchdog sees the graph as
    // alive even when this buffer is then dropped.
    m_lastGraphEmitNanos = m_uptimeNanos();
    if (m_terminalFailure || m_inputsFinalized || !buffer.dataReady) {
        return;
    }
    appendAudioBuffer(buffer);
}

void RecordingWriterCore::appendAudioBuffer(const AudioSampleBuffer& buffer)
{
    // Audio before the session start is dropped: the first video frame decides where the movie
    // begins. Before that point nothing is counted.
    if (!m_sessionStartedAtPTS) {
        return;
    }
    if (!buffer.pts.isValid() || buffer.pts < *m_sessionStartedAtPTS) {
        ++m_droppedNonMonotonicAudio;
        return;
    }
    // A writer that isn't ready, or that has no audio input, skips the buffer without counting it.
    if (!m_writer || !m_writer->hasAudioInput() || !m_writer->isReadyForMoreMediaData()) {
        return;
    }
    if (m_lastAudioPTS && !(*m_lastAudioPTS < buffer.pts)) {
        ++m_droppedNonMonotonicAudio;
        return;
    }
    if (m_writer->appendAudio(buffer)) {
        m_audioSamplesAppended = true;
        m_lastAudioPTS = buffer.pts;
        return;
    }
    // An audio failure neither moves the ladder nor ends the recording.
    if (!m_audioAppendFailureLoggedThisRung) {
        // Logs once per rung and keeps the writer's error for the outcome; later audio failures on
        // the same rung stay silent.
        m_audioAppendFailureLoggedThisRung = true;
        if (const std::optional<WriterError> error = m_writer->error()) {
            m_terminalError = error;
        }
        DiagnosticLog::error(QStringLiteral("recording: audio append failed (status=%1, error=%2)")
                                 .arg(writerStatusRaw())
                                 .arg(RecordingService::describeWriterError(m_writer->error())));
    }
}

// MARK: Finish and abort

QFuture<RecordingWriterCore::FinishOutcome> RecordingWriterCore::finish()
{
    // Returns at once, and the future gets its outcome when the queue runs finishOnQueue. The task
    // holds a shared pointer, so the core lives until then even if the owner lets go.
    auto promise = std::make_shared<QPromise<FinishOutcome>>();
    QFuture<FinishOutcome> future = promise->future();
    promise->start();
    m_queue.dispatch([self = shared_from_this(), promise]() mutable {
        FinishOutcome outcome = self->finishOnQueue();
        // Let go before the owner hears of it: the core and its encoder then go when the owner
        // drops them, not whenever this queue gets round to dropping the task.
        self.reset();
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    return future;
}

RecordingWriterCore::FinishOutcome RecordingWriterCore::outcomeBase() const
{
    // Fields that hold for the current rung whatever happened to the file. The suggested final URL
    // takes the rung's container as its extension.
    const WriterLadder::Rung rung = m_ladder.rung();
    FinishOutcome outcome;
    outcome.sessionHadFrames = m_anyVideoEverAppended;
    outcome.suggestedFinalURL = url(m_config.finalURL, WriterLadder::container(rung));
    outcome.container = WriterLadder::container(rung);
    outcome.audioCodec = WriterLadder::audioCodec(rung);
    outcome.videoCodec = WriterLadder::analyticsValue(WriterLadder::videoCodec(rung));
    outcome.attempt = WriterLadder::raw(rung);
    outcome.usedSoftwareEncoder = WriterLadder::usesSoftwareEncoder(rung);
    outcome.micDroppedByWatchdog = m_graphBypassed;
    return outcome;
}

RecordingWriterCore::FinishOutcome RecordingWriterCore::finishOnQueue()
{
    // A second call, or one after abort, only reports, because the first one already handled the
    // file.
    if (m_inputsFinalized) {
        // Finished or aborted before (a quit after a stop began): the file is closed already.
        FinishOutcome outcome = outcomeBase();
        outcome.forensics = forensicsString();
        outcome.writerStatusRaw = writerStatusRaw();
        return outcome;
    }
    // The graph is flushed before m_inputsFinalized is set below, because appendMixedAudioSample
    // drops everything after that.
    if (!m_graphBypassed && m_graph && !m_inputsFinalized) {
        m_graph->flushOnWorkQueue();
    }
    // A movie whose audio never arrived still gets an audio track that starts with the picture.
    if (m_writer && m_videoSamplesAppended && m_writer->status() == MovieWriter::Status::writing &&
        m_writer->hasAudioInput() && !m_audioSamplesAppended && m_sessionStartedAtPTS &&
        m_writer->isReadyForMoreMediaData()) {
        // 1024 silent frames placed at the session start time.
        if (const std::optional<AudioSampleBuffer> silence =
                makeSilentAudioBuffer(1024, *m_sessionStartedAtPTS)) {
            if (m_writer->appendAudio(*silence)) {
                m_audioSamplesAppended = true;
                m_lastAudioPTS = m_sessionStartedAtPTS;
            } else {
                DiagnosticLog::error(
                    QStringLiteral("recording: silent audio prime failed (status=%1, error=%2)")
                        .arg(writerStatusRaw())
                        .arg(RecordingService::describeWriterError(m_writer->error())));
            }
        }
    }
    // From here every append path returns early.
    m_inputsFinalized = true;

    FinishOutcome outcome = outcomeBase();
    outcome.forensics = forensicsString();
    // A writer that took frames is closed and its file kept. Otherwise the file is cancelled and
    // deleted below.
    if (m_writer && m_videoSamplesAppended) {
        std::optional<QUrl> file = m_currentTempURL;
        m_writer->finishWriting();
        const MovieWriter::Status status = m_writer->status();
        const bool completed = status == MovieWriter::Status::completed;
        if (!completed) {
            DiagnosticLog::error(
                QStringLiteral("recording: finishWriting did not complete (%1 writerError=%2)")
                    .arg(outcome.forensics, RecordingService::describeWriterError(m_writer->error())));
            // Closed before anything reads or cuts it: nothing more may land in the file.
            m_writer->cancelWriting();
        }
        outcome.writerCompleted = completed;
        outcome.writerError = m_writer->error() ? m_writer->error() : m_terminalError;
        outcome.writerStatusRaw = int(status);
        // Restore first, then cut: the cut works on the file at its path, which exists again only
        // after a vanished movie has been written back.
        if (file) {
            file = restoreVanishedMovie(*file, outcome.suggestedFinalURL);
        }
        if (file && !completed) {
            file = cutToLastCompleteFragment(*file);
        }
        // The read handle closes only after the restore, which copies from it, and the lock is
        // released only once the file is done with.
        m_openMovie.reset();
        m_movieLock.reset();
        outcome.tempURL = file;
        return outcome;
    }
    // This writer never took a frame, so there is nothing worth keeping: the writer is cancelled
    // and its file deleted.
    if (m_writer) {
        m_writer->cancelWriting();
    }
    removeOwnFile(m_currentTempURL);
    m_movieLock.reset();
    // The writer's own error is used when it has one; otherwise the kept terminal error.
    outcome.writerError = m_writer && m_writer->error() ? m_writer->error() : m_terminalError;
    outcome.writerStatusRaw = writerStatusRaw();
    return outcome;
}

void RecordingWriterCore::abort()
{
    // The queue task holds the core alive until it runs.
    m_queue.dispatch([self = shared_from_this()] { self->abortOnQueue(); });
}

void RecordingWriterCore::abortOnQueue()
{
    // Marks the core failed and finalized first, so any sample handled later is ignored, then
    // removes the writer and its file. onFatalWriterFailure is not called.
    m_terminalFailure = true;
    m_inputsFinalized = true;
    if (m_writer) {
        m_writer->cancelWriting();
    }
    m_openMovie.reset();
    removeOwnFile(m_currentTempURL);
    m_movieLock.reset();
    m_writer.reset();
    m_currentTempURL.reset();
}

std::optional<QUrl> RecordingWriterCore::restoreVanishedMovie(const QUrl& file, QUrl& suggestedFinalURL)
{
    // Nothing to do when the file is still there or no read handle was kept.
    const QString path = file.toLocalFile();
    if (QFileInfo::exists(path) || !m_openMovie) {
        return file;
    }
    // The folder (or the file) was removed while the movie was written: its data lives on in the
    // open handle. It goes back where it was, or to the default recordings folder when that
    // place cannot be made again.
    const QFileInfo wanted(path);
    // Folders are tried in order: the original folder made again, then the default recordings
    // folder, then the home folder when neither can be made.
    QString folder = wanted.absolutePath();
    if (!UserFileMode::makeFolders(folder)) {
        folder = AppSettings::defaultRecordingSavePath();
        if (!UserFileMode::makeFolders(folder)) {
            folder = QDir::homePath();
        }
    }
    const QString target = QDir(folder).filePath(wanted.fileName());
    QFile out(target);
    // NewOnly refuses a file already at the target, so the copy fails rather than overwrite
    // another file. The handle is read from its start.
    bool copied = out.open(QIODevice::WriteOnly | QIODevice::NewOnly) && m_openMovie->seek(0);
    if (copied) {
        m_createdFiles.insert(target);
        UserFileMode::apply(out);
    }
    // Copies 1 MiB (1 << 20 bytes) at a time. An empty read before the end, or a short write,
    // counts as failure.
    QByteArray chunk;
    while (copied && !m_openMovie->atEnd()) {
        chunk = m_openMovie->read(1 << 20);
        copied = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    copied = copied && out.flush();
    out.close();
    // The partial copy is removed and no file is returned, so the outcome then has no temp file.
    if (!copied) {
        DiagnosticLog::error(QStringLiteral("recording: the movie's file was removed during the recording "
                                            "and could not be written again: ") +
                             out.errorString());
        removeOwnFile(QUrl::fromLocalFile(target));
        return std::nullopt;
    }
    // When the movie landed in another folder, the suggested final name moves with it and keeps
    // its file name.
    const QString finalFolder = QFileInfo(suggestedFinalURL.toLocalFile()).absolutePath();
    if (folder != finalFolder) {
        suggestedFinalURL =
            QUrl::fromLocalFile(QDir(folder).filePath(QFileInfo(suggestedFinalURL.toLocalFile()).fileName()));
    }
    DiagnosticLog::warn(QStringLiteral("recording: the movie's folder was removed during the recording; "
                                       "the movie was written again into ") +
                        folder);
    return QUrl::fromLocalFile(target);
}

std::optional<QUrl> RecordingWriterCore::cutToLastCompleteFragment(const QUrl& file)
{
    // Only a clean cut and the no-frames case change the file. A failed cut, a file that is whole,
    // and a file not read as a movie are all returned as they stand.
    const FragmentedMovieFile::Cut cut = FragmentedMovieFile::cutAtLastCompleteFragment(file.toLocalFile());
    switch (cut.kind) {
    case FragmentedMovieFile::Cut::Kind::cut:
        if (cut.error.isEmpty()) {
            DiagnosticLog::info(QStringLiteral("recording: cut the movie after its last complete fragment "
                                               "(%1 fragments, %2 of %3 bytes kept)")
                                    .arg(cut.fragments)
                                    .arg(cut.keptBytes)
                                    .arg(cut.originalBytes));
        } else {
            DiagnosticLog::error(QStringLiteral("recording: could not cut the movie after its last "
                                                "complete fragment: ") +
                                 cut.error);
        }
        return file;
    case FragmentedMovieFile::Cut::Kind::noFrames:
        // A header without a single picture: there is nothing to keep.
        DiagnosticLog::info(QStringLiteral("recording: the movie holds no complete fragment; removed it"));
        removeOwnFile(file);
        return std::nullopt;
    case FragmentedMovieFile::Cut::Kind::whole:
    case FragmentedMovieFile::Cut::Kind::notAMovie:
        break;
    }
    return file;
}

QString RecordingWriterCore::forensicsString() const
{
    // One line of key=value pairs for the logs. The file size is -1 when the temp file is missing,
    // and free space is -1 when the temp folder's volume can't be read. Free space is in millions
    // of bytes: 2,500,000,000 bytes shows as 2500.
    const WriterLadder::Rung rung = m_ladder.rung();
    qint64 tempBytes = -1;
    if (m_currentTempURL) {
        const QFileInfo info(m_currentTempURL->toLocalFile());
        if (info.exists()) {
            tempBytes = info.size();
        }
    }
    qint64 freeDiskMB = -1;
    const QStorageInfo storage(QFileInfo(m_config.tempURL.toLocalFile()).absolutePath());
    if (storage.isValid() && storage.isReady()) {
        freeDiskMB = storage.bytesAvailable() / 1000000;
    }
    const QStringList pairs{
        QStringLiteral("status=%1").arg(writerStatusRaw()),
        QStringLiteral("videoFrames=") + boolText(m_videoSamplesAppended),
        QStringLiteral("anyVideoEver=") + boolText(m_anyVideoEverAppended),
        QStringLiteral("audioSamples=") + boolText(m_audioSamplesAppended),
        QStringLiteral("sckAudio=%1").arg(m_sckAudioBuffersReceived),
        QStringLiteral("audioInput=") + boolText(m_writer && m_writer->hasAudioInput()),
        QStringLiteral("attempt=%1").arg(WriterLadder::raw(rung)),
        QStringLiteral("container=") + WriterLadder::container(rung),
        QStringLiteral("videoCodec=") + WriterLadder::analyticsValue(WriterLadder::videoCodec(rung)),
        QStringLiteral("audioCodec=") + WriterLadder::audioCodec(rung),
        QStringLiteral("softwareEncoder=") + boolText(WriterLadder::usesSoftwareEncoder(rung)),
        QStringLiteral("graphBypassed=") + boolText(m_graphBypassed),
        QStringLiteral("bypassConv=%1").arg(m_bypassConvertedBuffers),
        QStringLiteral("bypassDrop=%1").arg(m_bypassDroppedBuffers),
        QStringLiteral("droppedVideoPTS=%1").arg(m_droppedNonMonotonicVideo),
        QStringLiteral("droppedAudioPTS=%1").arg(m_droppedNonMonotonicAudio),
        QStringLiteral("idleDup=%1").arg(m_idleFramesSynthesized),
        QStringLiteral("imagelessDrop=%1").arg(m_imagelessFramesDropped),
        QStringLiteral("videoSpanSec=") + span(m_firstVideoPTS, m_lastVideoPTS),
        QStringLiteral("audioSpanSec=") + span(m_sessionStartedAtPTS, m_lastAudioPTS),
        QStringLiteral("dims=%1x%2").arg(m_config.pixelWidth).arg(m_config.pixelHeight),
        QStringLiteral("tempBytes=%1").arg(tempBytes),
        QStringLiteral("freeDiskMB=%1").arg(freeDiskMB),
    };
    return pairs.join(QLatin1Char(' '));
}

// MARK: Single-sample helpers

std::optional<ScreenFrameStatus> RecordingWriterCore::frameStatus(const ScreenSample& sample) {
    return sample.status;
}

// The largest absolute sample of a float32 buffer, capped at 1; none for any other sample format
// or an unusable buffer. For example, samples -0.8 and 0.3 give 0.8, and a clipped 1.2 gives 1.
std::optional<float> RecordingWriterCore::peakLevel(const AudioSampleBuffer& buffer) {
    if (buffer.format.sampleFormat != AudioFormat::SampleFormat::float32 || !buffer.isUsable()) {
        return std::nullopt;
    }
    // Interleaved or planar, every float counts.
    const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
    const qsizetype count = buffer.data.size() / qsizetype(sizeof(float));
    float peak = 0.0f;
    for (qsizetype i = 0; i < count; ++i) {
        peak = std::max(peak, std::fabs(samples[i]));
    }
    return std::min(peak, 1.0f);
}

// A frame count of zero or less gives none.
std::optional<AudioSampleBuffer> RecordingWriterCore::makeSilentAudioBuffer(qint64 frames, MediaTime at) {
    if (frames <= 0) {
        return std::nullopt;
    }
    return AudioSampleBuffer::silence(frames, AudioFormat::canonical(), at);
}

// A null image gives none; the duplicate is marked complete, so it is written like a captured
// frame.
std::optional<ScreenSample> RecordingWriterCore::makeDuplicateFrame(const QImage& pixels, MediaTime pts) {
    if (pixels.isNull()) {
        return std::nullopt;
    }
    // QImage is shared on copy: a duplicate costs no pixel copy.
    return ScreenSample{pixels, pts, ScreenFrameStatus::complete};
}

// Gives the URL the container as its extension, replacing the last suffix or adding one. For
// example, with container "mov", /r/a.tmp becomes /r/a.mov and /r/a becomes /r/a.mov. A URL whose
// suffix already is the container is returned unchanged.
QUrl RecordingWriterCore::url(const QUrl& url, const QString& container) {
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    if (info.suffix() == container) {
        return url;
    }
    const QString withoutExtension =
        info.suffix().isEmpty() ? path : path.left(path.size() - info.suffix().size() - 1);
    return QUrl::fromLocalFile(withoutExtension + QLatin1Char('.') + container);
}

// With the mic mixed in, the writer is told the graph's output format. Otherwise it gets the first
// captured system format, which is none until a system buffer has arrived.
std::optional<AudioFormat>
RecordingWriterCore::audioSourceFormatHint(bool micMixEnabled,
                                           const std::optional<AudioFormat>& capturedSystemFormat) {
    if (micMixEnabled) {
        return RecordingAudioGraph::canonicalOutputFormatDescription();
    }
    return capturedSystemFormat;
}
