/*
 * Answers the permission questions from the environment, a test connection to the X server and the
 * last snapshot of the PulseMicrophoneMonitor it owns.
 */
#include "Platform/LinuxPermissionProbe.h"

#include "Platform/PulseMicrophoneMonitor.h"

#include <xcb/xcb.h>

LinuxPermissionProbe::LinuxPermissionProbe()
    : m_microphones(std::make_unique<PulseMicrophoneMonitor>())
{
}

LinuxPermissionProbe::~LinuxPermissionProbe() = default;

bool LinuxPermissionProbe::screenCapturePreflight() {
    // Without DISPLAY there is no X server to name, so no connection is tried.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even when it fails, with its error set; either way
    // it is closed again at once.
    const bool answered = connection && xcb_connection_has_error(connection) == 0;
    if (connection) {
        xcb_disconnect(connection);
    }
    return answered;
}

bool LinuxPermissionProbe::requestScreenCapture() {
    // X has nothing to ask the user, so a request is the same check.
    return screenCapturePreflight();
}

bool LinuxPermissionProbe::isWaylandSession() {
    // Either sign counts: the session type or a Wayland display name in the environment.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

PermissionProbe::MicrophoneAccess LinuxPermissionProbe::microphoneAccess()
{
    // A sink's monitor is system audio, not a microphone: the monitor leaves monitors out. Until
    // the server has answered (or while it cannot be reached) no microphone is known.
    const PulseMicrophoneMonitor::Snapshot known = m_microphones->snapshot();
    // A refusal wins over any microphones listed.
    if (known.refused) {
        return MicrophoneAccess::denied;
    }
    return known.microphones.isEmpty() ? MicrophoneAccess::unavailable : MicrophoneAccess::granted;
}

bool LinuxPermissionProbe::microphoneAccessKnown()
{
    const PulseMicrophoneMonitor::Snapshot known = m_microphones->snapshot();
    // Known once the server answered, refused or was found unreachable; before that the access
    // reads as unavailable.
    return known.answered || known.refused || known.unreachable;
}

void LinuxPermissionProbe::setMicrophoneAccessObserver(std::function<void()> changed)
{
    m_microphones->setOnChanged(std::move(changed));
}
