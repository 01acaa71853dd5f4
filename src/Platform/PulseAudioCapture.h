#pragma once

#include "Platform/AudioCapture.h"

#include <memory>

// AudioCapture on the PulseAudio client library with a threaded main loop (its own thread).
// The stream may not move to another source, so the loss of its source ends it and is reported
// instead of silently recording something else.
class PulseAudioCapture final : public AudioCapture {
public:
    PulseAudioCapture();
    ~PulseAudioCapture() override;

    bool start(Kind kind, const std::optional<QString>& preferredID, QString* error) override;
    // Not from a callback.
    void stop() override;
    std::optional<QString> currentDevice() const override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
