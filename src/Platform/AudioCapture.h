#pragma once

#include "Platform/AudioSampleBuffer.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Live capture of one sound-server source: a microphone, or what the computer plays (the default
// output's monitor). Buffers arrive in the source's own rate and channel count, as 32-bit float,
// stamped with the monotonic capture time of their first frame (MonotonicClock).
class AudioCapture {
public:
    enum class Kind { microphone, systemAudio };

    // One source as the sound server lists it.
    struct Source {
        QString id;
        // A monitor replays an output; it is never taken for a microphone.
        bool isMonitor = false;
    };

    virtual ~AudioCapture() = default;

    // Opens the source and starts capturing; blocks until the stream runs or fails, so call it
    // off the main thread. A microphone is the preferred source when it exists and is a real
    // input, else the default source (chooseMicrophone). System audio is the default output's
    // monitor. False with *error set when no such source exists or the server refuses.
    virtual bool start(Kind kind, const std::optional<QString>& preferredID, QString* error) = 0;
    // Stops; no callback runs once it returns. Harmless when not started.
    virtual void stop() = 0;
    // The source being captured; none before start, after stop, and once the source is gone.
    virtual std::optional<QString> currentDevice() const = 0;

    // Set before start; called on the capture thread.
    std::function<void(const AudioSampleBuffer&)> onBuffer;
    // A source of the server disappeared, this one or another; also when this stream failed.
    std::function<void()> onDeviceRemoved;

    // The source a microphone capture takes: the preferred one when the server has it and it is
    // not a monitor, else the default source unless that is a monitor or missing.
    static std::optional<QString> chooseMicrophone(const QList<Source>& sources, const QString& defaultSource,
                                                   const std::optional<QString>& preferredID);

    // The PulseAudio client (also served by PipeWire's pulse server).
    static std::unique_ptr<AudioCapture> create();
};
