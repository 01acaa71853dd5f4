/*
 * Builds a full in-process recording pipeline and tears it down again. start() resolves the
 * capture area, optionally starts the microphone mixer, creates the writer core on the serial
 * queue, wires the graph, the output delegate and system audio, then starts the screen stream and
 * waits for its answer. stop() stops capture and waits for the core to finish the movie.
 * setPaused, stop, core and output dereference members that start() creates, so start() must come
 * first. Every asynchronous answer is awaited through waitFor, which pumps this thread's events.
 */
#pragma once

// One recording wired the way the recording service wires it: the screen stream and the system
// audio through the stream output onto the writer queue, the microphone through its capture and
// the mix graph, all into one writer core. For the tests and benchmarks that record for real.
#include "Platform/AudioCapture.h"
#include "Platform/DisplayServer.h"
#include "Platform/ScreenStream.h"
#include "Services/RecordingAudioGraph.h"
#include "Services/RecordingAudioMixer.h"
#include "Services/RecordingWriterCore.h"
#include "Services/RecordingWriterSettings.h"
#include "Services/StreamOutputDelegate.h"
#include "Utilities/SerialQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>
#include <mutex>

class RecordingRig {
public:
    struct Options {
        ScreenStream::Configuration stream;
        bool systemAudio = true;
        bool microphone = false;
        bool fakeEncoderFail = false;
        // The FFmpeg writer when empty.
        MovieWriter::Factory writerFactory;
    };

    // The folder receives the temporary Rig.tmp.mp4 and the final Rig.mp4.
    explicit RecordingRig(QString folder)
        : m_folder(std::move(folder))
    {
    }
    ~RecordingRig()
    {
        // Capture is stopped only if the stream still exists: start() got as far as creating it
        // and stop() has not run. The movie is not finished here.
        if (m_stream) {
            stopCapture();
        }
    }

    // Runs the event loop until the condition holds or the time is up, looking every 10 ms
    // (without spinning: a benchmark counts this process's CPU).
    static bool waitFor(const std::function<bool()>& condition, int timeoutMs)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        // The timer wakes WaitForMoreEvents every 10 ms so the condition is checked again; without
        // it, processEvents could block until some unrelated event arrived.
        QTimer tick;
        tick.start(10);
        while (!condition()) {
            // The condition is tested before the deadline, and the deadline only between waits, so
            // the wait can overrun by about one tick.
            if (elapsed.elapsed() > timeoutMs) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        return true;
    }

    // Starts everything; the reason when something could not start.
    std::optional<QString> start(const Options& options)
    {
        const QList<DisplayServer::Monitor> monitors = DisplayServer::standard().monitors();
        std::optional<ScreenStream::Geometry> geometry;
        // If several monitors share the id, the last one wins; no match leaves geometry empty.
        for (const DisplayServer::Monitor& monitor : monitors) {
            if (monitor.id == options.stream.monitorID) {
                geometry = ScreenStream::geometry(monitor.pixelGeometry, options.stream.sourceRect);
            }
        }
        if (!geometry) {
            return QStringLiteral("no such monitor or area");
        }
        if (options.microphone) {
            m_mixer = std::make_unique<RecordingAudioMixer>();
            // Buffers may arrive before the core exists; the weak pointer is then empty and they
            // are dropped. The lock guards against start() publishing the core at the same moment.
            m_mixer->onSampleBuffer = [this](const AudioSampleBuffer& buffer) {
                std::shared_ptr<RecordingWriterCore> core;
                {
                    std::lock_guard lock(m_coreMutex);
                    core = m_weakCore.lock();
                }
                if (core) {
                    core->ingestMicSample(buffer);
                }
            };
            // The answer may come after a timeout here; it then lands in shared state.
            auto started = std::make_shared<std::optional<bool>>();
            auto starting = [](RecordingAudioMixer* mixer,
                               std::shared_ptr<std::optional<bool>> result) -> QCoro::Task<> {
                *result = co_await mixer->start(std::nullopt);
            };
            auto task = starting(m_mixer.get(), started);
            waitFor([&] { return started->has_value(); }, 10000);
            // A timeout (no value) and a false answer both count as failure.
            if (!started->value_or(false)) {
                return QStringLiteral("the microphone did not start");
            }
        }

        RecordingWriterCore::Config config;
        const QString base = QDir(m_folder).filePath(QStringLiteral("Rig"));
        config.tempURL = QUrl::fromLocalFile(base + QStringLiteral(".tmp.mp4"));
        config.finalURL = QUrl::fromLocalFile(base + QStringLiteral(".mp4"));
        config.pixelWidth = geometry->output.width();
        config.pixelHeight = geometry->output.height();
        // Width is widened to qint64 before multiplying, so large outputs cannot overflow int.
        config.bitrate = RecordingWriterSettings::bitrate(qint64(config.pixelWidth) * config.pixelHeight);
        // A rate of 0 or less becomes 1.
        config.fps = std::max(1, options.stream.framesPerSecond);
        config.wantsSystemAudio = options.systemAudio;
        config.micMixEnabled = m_mixer != nullptr;
        config.fakeEncoderFail = options.fakeEncoderFail;
        m_core = RecordingWriterCore::create(m_queue, config, options.writerFactory);
        {
            std::lock_guard lock(m_coreMutex);
            // From here on, microphone buffers reach the core.
            m_weakCore = m_core;
        }
        // Tests read `fatal` to count fatal writer failures.
        m_core->onFatalWriterFailure = [this] { ++fatal; };
        if (m_mixer) {
            m_graph = std::make_shared<RecordingAudioGraph>();
            m_graph->setMicEnabled(true);
            m_graph->setSystemEnabled(options.systemAudio);
            m_core->attachGraph(m_graph);
        }

        // The stream and system audio are attached to the delegate before either starts. If system
        // audio fails, m_stream already exists, so the destructor still runs stopCapture.
        m_output = std::make_unique<StreamOutputDelegate>(m_core, m_queue);
        m_stream = ScreenStream::create();
        m_output->attach(*m_stream);
        if (options.systemAudio) {
            m_system = AudioCapture::create();
            m_output->attach(*m_system);
            QString error;
            if (!m_system->start(AudioCapture::Kind::systemAudio, std::nullopt, &error)) {
                return error;
            }
        }
        // Shared and locked because the callback may come from another thread, or after the wait
        // has timed out. The outer optional means an answer came; the inner one holds the error,
        // or nothing on success.
        struct Completion {
            std::mutex mutex;
            std::optional<std::optional<QString>> error;
        };
        auto completion = std::make_shared<Completion>();
        m_stream->startCapture(options.stream, [completion](const std::optional<QString>& error) {
            std::lock_guard lock(completion->mutex);
            completion->error = error;
        });
        std::optional<std::optional<QString>> result;
        waitFor(
            [&] {
                std::lock_guard lock(completion->mutex);
                result = completion->error;
                return result.has_value();
            },
            10000);
        // An answer with no error returns nullopt, meaning started; no answer within 10 s returns
        // a reason.
        return result ? *result : QStringLiteral("the screen stream did not start");
    }

    void setPaused(bool paused) { m_core->setPaused(paused); }

    // Stops the streams and finishes the movie.
    RecordingWriterCore::FinishOutcome stop()
    {
        stopCapture();
        QFuture<RecordingWriterCore::FinishOutcome> finishing = m_core->finish();
        // Finishing may take up to 60 s; events keep running meanwhile.
        waitFor([&] { return finishing.isFinished(); }, 60000);
        return finishing.result();
    }

    RecordingWriterCore& core() { return *m_core; }
    StreamOutputDelegate& output() { return *m_output; }
    int fatal = 0;

private:
    void stopCapture()
    {
        // Shared so a callback that comes after the 10 s timeout still writes to a live flag.
        auto stopped = std::make_shared<std::atomic<bool>>(false);
        m_stream->stopCapture([stopped] { *stopped = true; });
        waitFor([&] { return stopped->load(); }, 10000);
        if (m_system) {
            m_system->stop();
        }
        if (m_mixer) {
            m_mixer->stop();
        }
        // Resetting the stream marks capture as stopped, so the destructor does not stop it twice.
        m_stream.reset();
    }

    QString m_folder;
    // One queue shared by the core and the output delegate, so their writer work runs in order on
    // it.
    SerialQueue m_queue{QStringLiteral("quillshot.recording.writer")};
    std::shared_ptr<RecordingWriterCore> m_core;
    // The microphone starts before the core exists; its buffers find the core through here.
    std::mutex m_coreMutex;
    std::weak_ptr<RecordingWriterCore> m_weakCore;
    std::shared_ptr<RecordingAudioGraph> m_graph;
    std::unique_ptr<RecordingAudioMixer> m_mixer;
    std::unique_ptr<StreamOutputDelegate> m_output;
    std::unique_ptr<AudioCapture> m_system;
    std::unique_ptr<ScreenStream> m_stream;
};
