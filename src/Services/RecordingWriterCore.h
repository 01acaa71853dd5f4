#pragma once

#include "Platform/AudioSampleBuffer.h"
#include "Platform/FileWriteLock.h"
#include "Platform/MovieWriter.h"
#include "Platform/ScreenSample.h"
#include "Platform/WriterError.h"
#include "Services/WriterLadder.h"

#include <QFile>
#include <QFuture>
#include <QSet>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class RecordingAudioGraph;
class SerialQueue;

// Writes one recording's screen frames and audio into a movie file through the encoder ladder:
// the writer is built at the first admitted frame and rebuilt one rung lower when it cannot be set
// up or fails early; idle frames repeat the last picture; system audio goes to the movie directly
// or through the mix graph, which a watchdog bypasses when it starves.
//
// Everything but the locked control flags and UI snapshot belongs to the writer queue: the stream
// calls appendScreenSample and appendSystemAudioSample there, the rest hops onto it. Made shared,
// so queued work can tell when the core is gone.
class RecordingWriterCore : public std::enable_shared_from_this<RecordingWriterCore> {
public:
    struct Config {
        // Written while recording; its extension becomes the rung's container.
        QUrl tempURL;
        // The name the finished movie should get; again with the rung's container.
        QUrl finalURL;
        int pixelWidth = 0;
        int pixelHeight = 0;
        int bitrate = 0;
        int fps = 30;
        bool wantsSystemAudio = false;
        // The microphone is captured and audio goes through the mix graph.
        bool micMixEnabled = false;
        // 0 or less: no limit.
        double maxDurationSeconds = 0;
        double earlyRetryWindowSeconds = 5;
        double graphStarvationSeconds = 2;
        // One simulated frame failure on every rung but the last ("QUIL_FAKE_ENCODER_FAIL").
        bool fakeEncoderFail = false;

        bool wantsAudioTrack() const { return wantsSystemAudio || micMixEnabled; }
        // Whether the environment asks for simulated encoder failures: "QUIL_FAKE_ENCODER_FAIL"
        // is set, whatever its value.
        static bool fakeEncoderFailRequested();
    };

    // What the main thread's meters and file-size timer read.
    struct UISnapshot {
        // System audio written directly (no microphone mix, or the mix bypassed).
        float systemAudioLevel = 0;
        std::optional<QUrl> tempURL;
        QString container = QStringLiteral("mp4");
        QString audioCodec = QStringLiteral("aac");
        bool graphBypassed = false;
    };

    struct FinishOutcome {
        bool writerCompleted = false;
        // A frame reached a writer at some point of the recording, on any rung.
        bool sessionHadFrames = false;
        std::optional<WriterError> writerError;
        // MovieWriter::Status raw value; -1 without a writer.
        int writerStatusRaw = -1;
        QString forensics;
        // The written file; none when nothing was finished.
        std::optional<QUrl> tempURL;
        QUrl suggestedFinalURL;
        QString container;
        QString audioCodec;
        QString videoCodec;
        int attempt = 0;
        bool usedSoftwareEncoder = false;
        // The watchdog's bypass of the mix was still in force at the end.
        bool micDroppedByWatchdog = false;
    };

    using UptimeClock = std::function<quint64()>;

    // The queue must outlive every core made on it. The factory and clock default to the FFmpeg
    // writer and the monotonic clock.
    static std::shared_ptr<RecordingWriterCore> create(SerialQueue& queue, Config config,
                                                       MovieWriter::Factory writerFactory = {},
                                                       UptimeClock uptimeNanos = {});

    // Set by the owner before the first sample; called on the writer queue (hop to your own
    // thread). The first two fire at most once.
    std::function<void()> onFatalWriterFailure;
    std::function<void()> onMaxDurationReached;
    std::function<void()> onGraphBypassed;
    std::function<void(const QString& name, const QVariantMap& properties)> onAnalyticsEvent;

    const Config& config() const { return m_config; }
    // Before any sample: the graph's mixed output goes to the movie.
    void attachGraph(std::shared_ptr<RecordingAudioGraph> graph);

    // Main thread.
    void setPaused(bool paused);
    void setSystemAudioMuted(bool muted);
    void setMicMuted(bool muted);
    UISnapshot uiSnapshot() const;
    // After the user switched the microphone back on: a bypassed mix is fed again.
    void reArmGraphIfBypassed();

    // Writer queue.
    void appendScreenSample(const ScreenSample& sample);
    void appendSystemAudioSample(const AudioSampleBuffer& buffer);
    // The graph's output handler.
    void appendMixedAudioSample(const AudioSampleBuffer& buffer);
    // Any thread (the microphone's queue); moves to the writer queue.
    void ingestMicSample(const AudioSampleBuffer& buffer);

    // Closes the movie; resolves once, from the writer queue. A second call closes nothing more.
    QFuture<FinishOutcome> finish();
    // Stops everything on the writer queue and removes the file; no callback runs.
    void abort();

    static std::optional<ScreenFrameStatus> frameStatus(const ScreenSample& sample);
    // Peak magnitude in 0...1 of 32-bit float audio, every sample of every channel counted;
    // none for other sample formats.
    static std::optional<float> peakLevel(const AudioSampleBuffer& buffer);
    // frames of 48 kHz stereo float silence presented at the given time.
    static std::optional<AudioSampleBuffer> makeSilentAudioBuffer(qint64 frames, MediaTime at);
    // The last complete picture again, shown from a new time.
    static std::optional<ScreenSample> makeDuplicateFrame(const QImage& pixels, MediaTime pts);
    // The file with the container's extension in place of its last one.
    static QUrl url(const QUrl& url, const QString& container);
    static std::optional<AudioFormat>
    audioSourceFormatHint(bool micMixEnabled, const std::optional<AudioFormat>& capturedSystemFormat);

private:
    struct ControlFlags {
        bool paused = false;
        bool systemAudioMuted = false;
        bool micMuted = false;
        // A pause began since the writer queue last counted recorded time; kept until it looks,
        // so a pause too short to drop a frame still counts.
        bool pausedSinceLastCount = false;
    };

    RecordingWriterCore(SerialQueue& queue, Config config, MovieWriter::Factory writerFactory,
                        UptimeClock uptimeNanos);

    ControlFlags controlFlags() const;
    // Whether a pause began since the last call.
    bool takePausedSinceLastCount();
    // Adds the time since the previous frame unless a pause fell in between, and tells when the
    // recorded time has reached the maximum length.
    void countRecordedTime(MediaTime pts);
    std::optional<WriterError> buildWriter(WriterLadder::Rung rung);
    void buildWriterWalkingLadder();
    bool shouldFakeFailThisAppend();
    void handleScreenAppendFailure(MediaTime failurePTS);
    void fireFatal();
    void sendEncoderFailed(const QString& site, const std::optional<WriterError>& error);
    void checkFirstFrame(const QImage& image);

    void ingestMicOnQueue(const AudioSampleBuffer& buffer);
    void appendAudioBuffer(const AudioSampleBuffer& buffer);
    void checkGraphStarvation(const ControlFlags& control);
    void updatePassthroughLevelIfDue(const AudioSampleBuffer& buffer, bool muted);
    void reArmOnQueue();
    FinishOutcome finishOnQueue();
    void abortOnQueue();
    QString forensicsString() const;
    FinishOutcome outcomeBase() const;

    // After the writer closed the file: puts back a movie whose folder was removed meanwhile, and
    // cuts a movie the writer did not finish after its last complete fragment. None when nothing
    // is left to keep.
    std::optional<QUrl> restoreVanishedMovie(const QUrl& file, QUrl& suggestedFinalURL);
    std::optional<QUrl> cutToLastCompleteFragment(const QUrl& file);

    // Files are removed only where this core created them: a name that was taken before is
    // someone else's movie.
    void removeOwnFile(const std::optional<QUrl>& file);
    int writerStatusRaw() const;

    SerialQueue& m_queue;
    Config m_config;
    MovieWriter::Factory m_writerFactory;
    UptimeClock m_uptimeNanos;
    WriterLadder m_ladder;
    std::unique_ptr<MovieWriter> m_writer;
    std::optional<QUrl> m_currentTempURL;
    // A second handle on the current movie, open for as long as it is written.
    std::unique_ptr<QFile> m_openMovie;
    // Held from the current movie's creation until it is finished or removed, so another
    // Quillshot's start-up never takes it for what a crash left.
    std::unique_ptr<FileWriteLock> m_movieLock;
    QSet<QString> m_createdFiles;
    std::shared_ptr<RecordingAudioGraph> m_graph;

    std::optional<MediaTime> m_sessionStartedAtPTS;
    std::optional<MediaTime> m_firstVideoPTS;
    std::optional<MediaTime> m_lastVideoPTS;
    std::optional<MediaTime> m_lastAudioPTS;
    // Recorded time toward the maximum length: the movie's time less its pauses.
    std::optional<MediaTime> m_lastCountedPTS;
    double m_recordedSeconds = 0;
    bool m_videoSamplesAppended = false;
    bool m_anyVideoEverAppended = false;
    bool m_audioSamplesAppended = false;
    bool m_inputsFinalized = false;
    bool m_terminalFailure = false;
    std::optional<WriterError> m_terminalError;
    bool m_encoderFailureReportedThisRung = false;
    bool m_audioAppendFailureLoggedThisRung = false;
    bool m_firstFrameDimsChecked = false;
    bool m_zeroAudioWarned = false;
    bool m_maxDurationFired = false;
    bool m_fatalFired = false;
    int m_fakeFailedOnRungRaw = -1;
    std::optional<AudioFormat> m_capturedSystemAudioFormat;
    bool m_graphBypassed = false;
    quint64 m_graphFeedStartedNanos = 0;
    quint64 m_lastGraphEmitNanos = 0;
    qint64 m_bypassConvertedBuffers = 0;
    qint64 m_bypassDroppedBuffers = 0;
    qint64 m_droppedNonMonotonicVideo = 0;
    qint64 m_droppedNonMonotonicAudio = 0;
    qint64 m_sckAudioBuffersReceived = 0;
    QImage m_lastCompleteImage;
    qint64 m_idleFramesSynthesized = 0;
    qint64 m_imagelessFramesDropped = 0;
    std::optional<quint64> m_lastLevelComputeNanos;

    mutable std::mutex m_controlLock;
    ControlFlags m_controlFlags;
    mutable std::mutex m_uiLock;
    UISnapshot m_uiState;
};
