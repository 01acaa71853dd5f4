#pragma once

#include "Platform/AudioCapture.h"
#include "Platform/ScreenStream.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

class RecordingWriterCore;
class SerialQueue;

// Receives what the recording's streams deliver and hands it to the writer core on the writer
// queue: screen samples from the screen stream, system audio from the output's monitor. At most
// queueDepth screen samples wait for the writer; when it falls behind, the newest grab is dropped
// and counted, so a slow encoder costs frames, never unbounded memory. Frame status, pause and
// mute are the core's business.
class StreamOutputDelegate : public QObject {
    Q_OBJECT
public:
    static constexpr int queueDepth = 6;

    StreamOutputDelegate(std::shared_ptr<RecordingWriterCore> core, SerialQueue& writerQueue,
                         QObject* parent = nullptr);

    // Routes the stream's samples and its stop notice here. The stream must stop before this
    // object goes.
    void attach(ScreenStream& stream);
    void attach(AudioCapture& systemAudio);

    // From the capture threads.
    void screenSample(ScreenSample sample);
    void systemAudioSample(const AudioSampleBuffer& buffer);
    void streamStopped(const QString& reason);

    // Main thread: the screen stream ended by itself.
    std::function<void(const QString& reason)> onStreamStopped;

    // Screen samples the stream delivered, and those dropped because queueDepth were already
    // waiting.
    qint64 offeredScreenSamples() const;
    qint64 droppedScreenSamples() const;

private:
    struct Shared {
        std::shared_ptr<RecordingWriterCore> core;
        std::atomic<int> waiting{0};
        std::atomic<qint64> offered{0};
        std::atomic<qint64> dropped{0};
    };

    std::shared_ptr<Shared> m_shared;
    SerialQueue& m_queue;
};
