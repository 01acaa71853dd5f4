#pragma once

#include "Platform/PermissionProbe.h"

#include <memory>

class PulseMicrophoneMonitor;

// X11: screen capture = a connection to $DISPLAY succeeds. Microphone: PulseAudio (or PipeWire's
// pulse server) lists a source that is not a monitor = granted; the server refusing us = denied;
// no server or no such source = unavailable. The sound server's answer is kept current from a
// thread of its own, so asking never waits for it.
class LinuxPermissionProbe final : public PermissionProbe {
public:
    LinuxPermissionProbe();
    ~LinuxPermissionProbe() override;

    bool screenCapturePreflight() override;
    bool requestScreenCapture() override;
    bool isWaylandSession() override;
    MicrophoneAccess microphoneAccess() override;
    bool microphoneAccessKnown() override;
    void setMicrophoneAccessObserver(std::function<void()> changed) override;

private:
    std::unique_ptr<PulseMicrophoneMonitor> m_microphones;
};
