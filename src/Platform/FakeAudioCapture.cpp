/*
 * Runs an audio capture against a shared pretend Server. start picks a source and stop undoes it;
 * the destructor also calls stop. The Server's counters track how many captures were started and
 * how many are running. The running flag and the device are read and written under m_mutex.
 */
#include "Platform/FakeAudioCapture.h"

FakeAudioCapture::FakeAudioCapture(std::shared_ptr<Server> server)
    : m_server(std::move(server))
{
}

FakeAudioCapture::~FakeAudioCapture()
{
    stop();
}

bool FakeAudioCapture::start(Kind kind, const std::optional<QString>& preferredID, QString* error)
{
    std::optional<QString> source;
    // A refusing server leaves source empty, so the refusal message below is chosen. A microphone
    // goes through chooseMicrophone; any other kind takes the default sink monitor.
    if (!m_server->refuses) {
        source = kind == Kind::microphone
                     ? chooseMicrophone(m_server->sources, m_server->defaultSource, preferredID)
                     : std::optional<QString>(m_server->defaultSinkMonitor);
    }
    // An empty id counts as no source. For example, a blank defaultSinkMonitor fails with the
    // microphone message.
    if (!source || source->isEmpty()) {
        if (error) {
            *error = m_server->refuses ? QStringLiteral("could not connect to the sound server")
                                       : QStringLiteral("no microphone is connected");
        }
        return false;
    }
    std::lock_guard lock(m_mutex);
    // A second start on a running capture switches the device without counting it as running
    // twice, while capturesStarted still grows.
    if (!m_running) {
        ++m_server->capturesRunning;
    }
    m_running = true;
    m_device = source;
    ++m_server->capturesStarted;
    return true;
}

void FakeAudioCapture::stop()
{
    std::lock_guard lock(m_mutex);
    // Only a running capture lowers the count, so a second stop, or the destructor after stop,
    // leaves it unchanged.
    if (m_running) {
        --m_server->capturesRunning;
    }
    m_running = false;
    m_device.reset();
}

std::optional<QString> FakeAudioCapture::currentDevice() const
{
    std::lock_guard lock(m_mutex);
    return m_device;
}

bool FakeAudioCapture::isRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_running;
}

void FakeAudioCapture::deliver(const AudioSampleBuffer& buffer)
{
    // Each check takes the mutex separately; a removed device stops delivery even while the
    // capture still runs.
    if (isRunning() && currentDevice() && onBuffer) {
        onBuffer(buffer);
    }
}

void FakeAudioCapture::removeSource(const QString& id)
{
    m_server->sources.removeIf([&](const Source& source) { return source.id == id; });
    bool wasRunning;
    {
        std::lock_guard lock(m_mutex);
        wasRunning = m_running;
        if (m_device == id) {
            m_device.reset();
        }
    }
    // Fires for any running capture, even one reading a different source. It is called after the
    // lock is released, so the callback can call back into the capture.
    if (wasRunning && onDeviceRemoved) {
        onDeviceRemoved();
    }
}
