#pragma once

#include <QString>

// What the desktop lets the app do, asked without prompting. On X11 there is no privacy prompt:
// screen capture works when the X server answers; a microphone is usable when the sound server
// has a source and lets us in.
class PermissionProbe {
public:
    enum class MicrophoneAccess { undetermined, granted, denied };

    virtual ~PermissionProbe() = default;

    // Never prompts.
    virtual bool screenCapturePreflight() = 0;
    // The desktop's request for screen capture: the same question, as X11 has no prompt.
    virtual bool requestScreenCapture() = 0;
    // A Wayland session (as opposed to X11), whether or not XWayland serves us.
    virtual bool isWaylandSession() = 0;
    virtual MicrophoneAccess microphoneAccess() = 0;
};
