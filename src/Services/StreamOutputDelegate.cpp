/*
 * Feeds captured screen frames and system audio into a recording writer core on a serial writer
 * queue, with a bound on how many frames may wait. The callbacks that attach installs call the
 * sample methods on capture threads; the core and the counters sit in one shared block that every
 * queued job keeps alive.
 */
#include "Services/StreamOutputDelegate.h"

#include "Services/DiagnosticLog.h"
#include "Services/RecordingWriterCore.h"
#include "Utilities/SerialQueue.h"

StreamOutputDelegate::StreamOutputDelegate(std::shared_ptr<RecordingWriterCore> core,
                                           SerialQueue& writerQueue, QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
    , m_queue(writerQueue)
{
    m_shared->core = std::move(core);
}

void StreamOutputDelegate::attach(ScreenStream& stream)
{
    // The lambdas capture this, so the stream has to stop calling them before this object is
    // destroyed.
    stream.onSample = [this](ScreenSample sample) { screenSample(std::move(sample)); };
    stream.onStoppedWithError = [this](const QString& reason) { streamStopped(reason); };
}

void StreamOutputDelegate::attach(AudioCapture& systemAudio)
{
    systemAudio.onBuffer = [this](const AudioSampleBuffer& buffer) { systemAudioSample(buffer); };
}

void StreamOutputDelegate::screenSample(ScreenSample sample)
{
    m_shared->offered.fetch_add(1);
    // fetch_add returns the count before this frame: with 6 already waiting, the seventh sees 6,
    // takes its own increment back and is dropped. The queued job below decrements once the core
    // has the frame.
    if (m_shared->waiting.fetch_add(1) >= queueDepth) {
        m_shared->waiting.fetch_sub(1);
        // Only the first drop over this delegate's whole life is logged.
        if (m_shared->dropped.fetch_add(1) == 0) {
            DiagnosticLog::warn(
                QStringLiteral("recording: the writer is falling behind — dropping the newest "
                               "screen frames while %1 wait (logged once)")
                    .arg(queueDepth));
        }
        return;
    }
    // The job holds its own reference to the shared block, so the core and the counters outlive
    // this object while jobs still wait.
    m_queue.dispatch([shared = m_shared, sample = std::move(sample)] {
        shared->core->appendScreenSample(sample);
        shared->waiting.fetch_sub(1);
    });
}

void StreamOutputDelegate::systemAudioSample(const AudioSampleBuffer& buffer)
{
    // Audio buffers have no waiting limit: every one is queued.
    m_queue.dispatch([shared = m_shared, buffer] { shared->core->appendSystemAudioSample(buffer); });
}

void StreamOutputDelegate::streamStopped(const QString& reason)
{
    // Posted to this object's thread, so onStreamStopped runs there and not on the capture thread.
    QMetaObject::invokeMethod(this, [this, reason] {
        if (onStreamStopped) {
            onStreamStopped(reason);
        }
    });
}

qint64 StreamOutputDelegate::offeredScreenSamples() const
{
    return m_shared->offered.load();
}

qint64 StreamOutputDelegate::droppedScreenSamples() const
{
    return m_shared->dropped.load();
}
