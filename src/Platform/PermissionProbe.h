#pragma once

#include <QString>

#include <functional>

// What the desktop lets the app do, asked without prompting. On X11 there is no privacy prompt:
// screen capture works when the X server answers; a microphone is usable when the sound server
// has a source and lets us in.
class PermissionProbe {
public:
    // unavailable: there is no microphone to ask about (no source, or no sound server).
    enum class MicrophoneAccess { undetermined, granted, denied, unavailable };

    virtual ~PermissionProbe() = default;

    // Never prompts.
    virtual bool screenCapturePreflight() = 0;
    // The desktop's request for screen capture: the same question, as X11 has no prompt.
    virtual bool requestScreenCapture() = 0;
    // A Wayland session (as opposed to X11), whether or not XWayland serves us.
    virtual bool isWaylandSession() = 0;
    // The last known answer; never waits for the sound server, so the UI thread may ask.
    virtual MicrophoneAccess microphoneAccess() = 0;
    // Whether the sound server has answered at least once (or was found missing). Until then
    // microphoneAccess() knows of no microphone only for want of news, as right after launch.
    virtual bool microphoneAccessKnown() = 0;
    // Called on any thread when microphoneAccess may have changed. Once a new function (or none)
    // is set, the old one is never called again.
    virtual void setMicrophoneAccessObserver(std::function<void()> changed) = 0;
};
