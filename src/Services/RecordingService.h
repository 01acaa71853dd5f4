#pragma once

#include "Models/CaptureMode.h"
#include "Models/RecordingResult.h"
#include "Platform/AudioCapture.h"
#include "Platform/MovieFileProbe.h"
#include "Platform/MovieWriter.h"
#include "Platform/ScreenStream.h"
#include "Platform/WriterError.h"
#include "Services/RecordingError.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"

#include <QDateTime>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AppSettings;
class PermissionService;
class RecordingAudioGraph;
class RecordingAudioMixer;
class SleepMonitor;
class StreamOutputDelegate;

// Records an area or a whole display into a movie file: at most one recording at a time, with
// system audio and the microphone. Publishes the recording's state, time, size and meters for
// the control bar and the commands. Main thread.
class RecordingService : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(double elapsedSeconds READ elapsedSeconds NOTIFY elapsedSecondsChanged)
    Q_PROPERTY(qint64 bytesWritten READ bytesWritten NOTIFY bytesWrittenChanged)
    Q_PROPERTY(bool systemAudioActive READ systemAudioActive NOTIFY systemAudioActiveChanged)
    Q_PROPERTY(bool micActive READ micActive NOTIFY micActiveChanged)
    Q_PROPERTY(bool micDropped READ micDropped NOTIFY micDroppedChanged)
    Q_PROPERTY(bool didHitMaxDuration READ didHitMaxDuration NOTIFY didHitMaxDurationChanged)
    Q_PROPERTY(int pausedCount READ pausedCount NOTIFY pausedCountChanged)
    Q_PROPERTY(float micLevel READ micLevel NOTIFY micLevelChanged)
    Q_PROPERTY(float systemAudioLevel READ systemAudioLevel NOTIFY systemAudioLevelChanged)
public:
    enum class State { idle, recording, paused, stopping };
    Q_ENUM(State)

    struct OutputURLs {
        QUrl finalURL;
        QUrl tempURL;
    };

    // What a recording is made of. Tests replace the parts; empty members take the real ones.
    struct Platform {
        std::function<std::unique_ptr<ScreenStream>()> makeScreenStream;
        // System audio and the microphone.
        std::function<std::unique_ptr<AudioCapture>()> makeAudioCapture;
        MovieWriter::Factory makeMovieWriter;
        std::function<qint64(const QUrl& folder)> freeBytes;
        std::function<QDateTime()> now;
        // Run off the main thread.
        std::function<std::optional<MovieFileProbe::Info>(const QString& path)> probeMovie;
        std::function<QImage(const QString& path, double seconds)> movieFrame;
        // Why the movie writer's library can't be loaded; none when it can. Run off the main
        // thread. Only the standard writer needs the library.
        std::function<std::optional<QString>()> mediaLibraryProblem;
        // Before a recording starts: its buffers are not to outlive it in the allocator.
        std::function<void()> limitRetention;
        // Once a recording is gone, or did not start: hands what the allocator keeps of it back
        // to the system, and lets the allocator keep freed blocks for the next capture again.
        std::function<void()> releaseFreedMemory;
    };

    static constexpr qint64 minimumFreeBytes = 524288000;
    static constexpr int elapsedIntervalMs = 200;
    static constexpr int levelIntervalMs = 100;
    // How long a start waits for the sound server's first answer about microphones (it may not
    // have come right after launch).
    static constexpr std::chrono::milliseconds microphoneAnswerWait{800};

    RecordingService(AppSettings& settings, PermissionService& permissionService, QObject* parent = nullptr);
    RecordingService(AppSettings& settings, PermissionService& permissionService, Platform platform,
                     QObject* parent = nullptr);
    ~RecordingService() override;

    AppSettings& settings;
    PermissionService& permissionService;

    // Pauses a recording when the computer goes to sleep and resumes it on wake. The monitor
    // must outlive the service or be replaced first.
    void setSleepMonitor(SleepMonitor* monitor);

    State state() const { return m_state; }
    double elapsedSeconds() const { return m_elapsedSeconds; }
    qint64 bytesWritten() const { return m_bytesWritten; }
    bool systemAudioActive() const { return m_systemAudioActive; }
    bool micActive() const { return m_micActive; }
    bool micDropped() const { return m_micDropped; }
    bool didHitMaxDuration() const { return m_didHitMaxDuration; }
    int pausedCount() const { return m_pausedCount; }
    float micLevel() const { return m_micLevel; }
    float systemAudioLevel() const { return m_systemAudioLevel; }
    // The area an area recording records, in global top-left points as far as it lies on its
    // display; none for a whole display or while idle.
    std::optional<QRectF> recordedArea() const { return m_recordedArea; }

    // Starts recording an area (global top-left points) of a display, or a whole display. Fails
    // with a RecordingError and leaves nothing running when the recording cannot start; returns
    // with the service recording.
    virtual QCoro::Task<> startRegion(QRectF rect, quint32 displayID);
    virtual QCoro::Task<> startFullscreen(quint32 displayID);
    // Ends the running recording; the movie arrives through onCompleted or onFailed once the
    // service is idle again. Does nothing unless recording or paused.
    virtual QCoro::Task<> stop();
    // For a quit, a termination signal or a logout, once the event loop has ended: a recording
    // under way is stopped as the stop button stops it, and events run until its movie has its
    // final name or the time is up. Nothing is presented from then on. False when the recording
    // could not be finished in time: its temporary file is what the start-up salvage keeps.
    bool finishBeforeQuit(std::chrono::milliseconds bound);
    // For a quit once the event loop may never run again (the X server has gone): a recording under
    // way or starting is finished by blocking waits alone, whatever it is doing, even while its stop
    // or a quit's finish waits half-way. The stream and the audio stop feeding the writer without
    // being waited for, the writer closes the movie, and a movie worth keeping gets its final name
    // as at a stop. The log says at once where it went; nothing is presented, no signal is emitted,
    // and a start or stop that resumes afterwards leaves the recording alone. True once nothing is
    // left to finish. False when the writer (or the probe of a partial movie) has not answered
    // within the bound: its temporary file stays for the start-up salvage, and the process should
    // end without waiting further. Main thread; meant for the process's last moments: what of the
    // recording ends only by waiting for its threads stays until the service goes.
    bool finishWithoutEventLoop(std::chrono::milliseconds bound);

    virtual void pause();
    virtual void resume();
    virtual void setMicMuted(bool muted);
    virtual void setSystemAudioMuted(bool muted);

    // Called on the main thread.
    std::function<void(const RecordingResult&)> onCompleted;
    std::function<void(const RecordingError&)> onFailed;
    std::function<void()> onMicDropped;

    // Movie names. Type-level and free of service state, so any thread may call them.
    static QString defaultFilename(const QDateTime& now);
    static OutputURLs uniqueOutputURLs(const QUrl& folder, const QDateTime& now);
    // Moves a finished movie to its final name; fails rather than replace a file already there.
    static bool moveWithoutReplacing(const QUrl& from, const QUrl& to);
    // The first of the name and its " (n)" forms from 2 on that no file takes.
    static QUrl freeName(const QUrl& wanted);

    // Bytes available on the volume holding the given file or folder; -1 when unreadable.
    qint64 freeBytes(const QUrl& at) const;

    // Writer failures described for a log line, for the user, and for analytics.
    static QString describeWriterError(const std::optional<WriterError>& error);
    static std::optional<QString> userFacingFailureDetail(const std::optional<WriterError>& error);
    static bool isEncoderMalfunction(const std::optional<WriterError>& error);
    static QVariantMap errorAnalyticsFields(const std::optional<WriterError>& error);
    static QVariantMap recordingFailedProperties(const QString& reason,
                                                 const std::optional<WriterError>& error, bool usedSoftware,
                                                 int retries, bool hadSystemAudio, const QString& container,
                                                 const QString& videoCodec, const QString& audioCodec);

    // The output size of an area of the given points size on a display of the given scale: each
    // side rounded, at least 1, and made even.
    static int pixelLength(double points, double scale);

Q_SIGNALS:
    void stateChanged();
    void elapsedSecondsChanged();
    void bytesWrittenChanged();
    void systemAudioActiveChanged();
    void micActiveChanged();
    void micDroppedChanged();
    void didHitMaxDurationChanged();
    void pausedCountChanged();
    void micLevelChanged();
    void systemAudioLevelChanged();

protected:
    void setState(State state);
    // What a running recording publishes, for stand-ins of the service that have no pipeline.
    void publishProgress(double elapsedSeconds, qint64 bytesWritten);
    void publishAudio(bool systemAudioActive, float systemAudioLevel, bool micActive, float micLevel,
                      bool micDropped);

private:
    struct CaptureRoute;

    QCoro::Task<> start(CaptureMode mode, quint32 displayID, std::optional<QRectF> sourceRect);
    QCoro::Task<> startUnguarded(CaptureMode mode, quint32 displayID, std::optional<QRectF> sourceRect);
    QCoro::Task<> finalize(bool hitMaxDuration);
    QFuture<RecordingWriterCore::FinishOutcome> finishWriterCore();
    QCoro::Task<std::optional<double>> playableMovieSeconds(QUrl url);
    QCoro::Task<QImage> extractPosterFrame(QUrl from);
    void cleanupOnFailure();
    void resetAfterStop();
    void stopSystemAudio();
    void detachRoute();

    void startElapsedTimer();
    void startLevelPollTimer();
    void refreshElapsed();
    void refreshAudioLevels();
    void handleMicLost(const QString& reason);
    void handleMicMixBypassed();
    void handleSystemAudioRemoved();
    void observeSleepAndWake();
    void teardownSleepWakeObservers();
    void systemWillSleep();
    void systemDidWake();

    QDateTime now() const;
    template <typename T> void assign(T& field, const T& value, void (RecordingService::*changed)());

    Platform m_platform;

    State m_state = State::idle;
    double m_elapsedSeconds = 0;
    qint64 m_bytesWritten = 0;
    bool m_systemAudioActive = false;
    bool m_micActive = false;
    bool m_micDropped = false;
    bool m_didHitMaxDuration = false;
    int m_pausedCount = 0;
    float m_micLevel = 0;
    float m_systemAudioLevel = 0;

    // A start is under way (it awaits the sound server, the microphone and the stream): a second
    // start must not build a second pipeline beside it.
    bool m_starting = false;
    // The app is quitting: a finished recording is neither presented nor given a poster.
    bool m_quitting = false;

    SerialQueue m_writerQueue;
    std::shared_ptr<CaptureRoute> m_route;
    std::unique_ptr<ScreenStream> m_stream;
    std::unique_ptr<AudioCapture> m_systemAudio;
    std::unique_ptr<StreamOutputDelegate> m_streamOutputDelegate;
    std::shared_ptr<RecordingWriterCore> m_writerCore;
    // The core's finish, asked once whichever road asks first: the stop, or a finish without the
    // event loop that comes while the stop waits.
    std::optional<QFuture<RecordingWriterCore::FinishOutcome>> m_writerFinish;
    // A stop's movie, in place under its final name, until its preview has been shown: a quit that
    // comes meanwhile (while the poster frame is made) says where it is, as nobody will see it.
    std::optional<QUrl> m_movieNotShown;
    // Moves on when a recording is finished without the event loop: a start or a stop suspended
    // meanwhile finds another number when it resumes and leaves alone what is no longer its own.
    quint64 m_pipelineEpoch = 0;
    std::shared_ptr<RecordingAudioGraph> m_audioGraph;
    std::unique_ptr<RecordingAudioMixer> m_audioMixer;
    QTimer* m_levelPollTimer = nullptr;
    QTimer* m_elapsedTimer = nullptr;
    QPointer<SleepMonitor> m_sleepMonitor;
    QList<QMetaObject::Connection> m_sleepWakeConnections;
    // The pause in force was made by the computer going to sleep, not by the user.
    bool m_pausedBySleep = false;
    std::optional<QDateTime> m_startedAt;
    std::optional<QDateTime> m_pauseStartedAt;
    double m_totalPausedDuration = 0;
    bool m_hadMicrophoneInPipeline = false;
    bool m_hadSystemAudioInPipeline = false;
    CaptureMode m_mode = CaptureMode::videoFullscreen;
    quint32 m_displayID = 0;
    std::optional<QRectF> m_recordedArea;
};
