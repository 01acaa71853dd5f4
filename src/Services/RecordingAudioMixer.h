#pragma once

#include "Platform/AudioCapture.h"
#include "Utilities/SerialQueue.h"

#include <QFuture>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The microphone of one recording: captures the chosen or default input, hands every buffer to
// onSampleBuffer on its own serial queue (dropping them while muted) and reports the loss of the
// device once. Buffers keep the device's format; the mix converts them. Used on the main thread.
class RecordingAudioMixer : public QObject {
    Q_OBJECT
public:
    using CaptureFactory = std::function<std::unique_ptr<AudioCapture>()>;

    explicit RecordingAudioMixer(CaptureFactory makeCapture = &AudioCapture::create,
                                 QObject* parent = nullptr);
    // Stops the capture; waits for a start still under way.
    ~RecordingAudioMixer() override;

    // Set before start. onSampleBuffer runs on queue(); onInputLost on the main thread.
    std::function<void(const AudioSampleBuffer&)> onSampleBuffer;
    std::function<void()> onInputLost;

    // True when the microphone captures: the preferred device when it is there, else the default
    // input. Opening the device happens off the main thread.
    QCoro::Task<bool> start(std::optional<QString> preferredUniqueID);
    void stop();
    void setMuted(bool muted);

    bool isRunning() const { return m_running; }
    bool isMuted() const { return m_muted; }
    // The device being captured; none once it is gone.
    std::optional<QString> currentDevice() const;
    SerialQueue& queue() { return m_queue; }

private:
    void captureOutput(const AudioSampleBuffer& buffer);
    void deviceRemoved();

    CaptureFactory m_makeCapture;
    std::shared_ptr<AudioCapture> m_capture;
    QFuture<QString> m_starting;
    bool m_running = false;
    bool m_stopRequested = false;
    bool m_lossReported = false;
    std::atomic<bool> m_muted{false};
    std::atomic<bool> m_delivering{false};
    // Last, so it is the first to go: the buffers still queued run while the rest exists.
    SerialQueue m_queue;
};
