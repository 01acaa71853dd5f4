/*
 * Runs one recording's microphone. start builds a capture from the factory, opens it on a worker
 * thread through QtConcurrent and awaits the result. The capture's callbacks post each buffer onto
 * the serial queue and each device removal onto the main thread. m_delivering gates the buffer
 * path, so nothing is forwarded after stop or a failed start. m_stopRequested lets a stop that
 * arrives while the device is opening cancel the start.
 */
#include "Services/RecordingAudioMixer.h"

#include <QGuiApplication>
#include <QPointer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace {

// Falls back to a fixed name when the desktop file name is empty.
QString queueLabel()
{
    const QString application = QGuiApplication::desktopFileName();
    return (application.isEmpty() ? QStringLiteral("quillshot") : application) +
           QStringLiteral(".recording.mic");
}

} // namespace

RecordingAudioMixer::RecordingAudioMixer(CaptureFactory makeCapture, QObject* parent)
    : QObject(parent)
    , m_makeCapture(std::move(makeCapture))
    , m_queue(queueLabel())
{
}

RecordingAudioMixer::~RecordingAudioMixer()
{
    // Lets the worker finish capture->start before stop is called below.
    if (m_starting.isRunning()) {
        m_starting.waitForFinished();
    }
    m_delivering = false;
    if (m_capture) {
        m_capture->stop();
    }
}

QCoro::Task<bool> RecordingAudioMixer::start(std::optional<QString> preferredUniqueID)
{
    if (m_running) {
        co_return true;
    }
    // A second start while one is still opening fails instead of opening the device twice.
    if (m_starting.isRunning()) {
        co_return false;
    }
    // Clears what a previous run left, so an old stop or loss does not affect this one.
    m_stopRequested = false;
    m_lossReported = false;
    std::shared_ptr<AudioCapture> capture(m_makeCapture());
    if (!capture) {
        co_return false;
    }
    // The capture thread reaches the mixer only through these, and only until stop() returns.
    capture->onBuffer = [this](const AudioSampleBuffer& buffer) {
        if (m_delivering) {
            m_queue.dispatch([this, buffer] { captureOutput(buffer); });
        }
    };
    capture->onDeviceRemoved = [this] { QMetaObject::invokeMethod(this, [this] { deviceRemoved(); }); };
    m_capture = capture;
    m_delivering = true;

    // The coroutine resumes after the await, and self tells whether the mixer was destroyed
    // meanwhile.
    QPointer<RecordingAudioMixer> self(this);
    m_starting = QtConcurrent::run([capture, preferredUniqueID] {
        QString error;
        if (capture->start(AudioCapture::Kind::microphone, preferredUniqueID, &error)) {
            return QString();
        }
        return error.isEmpty() ? QStringLiteral("the microphone could not be opened") : error;
    });
    QFuture<QString> starting = m_starting;
    const QString error = co_await starting;
    if (!self) {
        co_return false;
    }
    // A stop during opening returned early because m_running was still false, so its cleanup
    // happens here.
    if (!error.isEmpty() || m_stopRequested) {
        m_delivering = false;
        capture->stop();
        m_capture.reset();
        co_return false;
    }
    m_running = true;
    co_return true;
}

void RecordingAudioMixer::stop()
{
    m_stopRequested = true;
    // Before the capture runs, only the request is recorded; start acts on it.
    if (!m_running) {
        return;
    }
    m_delivering = false;
    // Stopping the sound-server stream is local work of a few milliseconds; it returns once the
    // capture thread has let go.
    m_capture->stop();
    m_running = false;
}

void RecordingAudioMixer::setMuted(bool muted)
{
    m_muted = muted;
}

std::optional<QString> RecordingAudioMixer::currentDevice() const
{
    return m_capture ? m_capture->currentDevice() : std::nullopt;
}

void RecordingAudioMixer::captureOutput(const AudioSampleBuffer& buffer)
{
    // Checked again on the queue, so buffers dispatched before a mute or stop are dropped.
    if (m_muted || !m_delivering) {
        return;
    }
    if (onSampleBuffer) {
        onSampleBuffer(buffer);
    }
}

void RecordingAudioMixer::deviceRemoved()
{
    // Any device going away is a reason to look; only the loss of this one is reported, once.
    if (!m_running || m_lossReported || currentDevice()) {
        return;
    }
    m_lossReported = true;
    if (onInputLost) {
        onInputLost();
    }
}
