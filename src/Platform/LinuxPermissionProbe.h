#pragma once

#include "Platform/PermissionProbe.h"

// X11: screen capture = a connection to $DISPLAY succeeds. Microphone: PulseAudio (or PipeWire's
// pulse server) lists a source that is not a monitor = granted; the server refusing us = denied;
// no server or no microphone = undetermined.
class LinuxPermissionProbe final : public PermissionProbe {
public:
    bool screenCapturePreflight() override;
    bool requestScreenCapture() override;
    bool isWaylandSession() override;
    MicrophoneAccess microphoneAccess() override;
};
