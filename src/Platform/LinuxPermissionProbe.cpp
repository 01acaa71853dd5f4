#include "Platform/LinuxPermissionProbe.h"

#include "Platform/PulseMicrophoneList.h"

#include <xcb/xcb.h>

namespace {

// The probe blocks its caller; a sound server that does not answer within this is "unknown".
constexpr std::chrono::milliseconds pulseTimeout{1500};

} // namespace

bool LinuxPermissionProbe::screenCapturePreflight() {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answered = connection && xcb_connection_has_error(connection) == 0;
    if (connection) {
        xcb_disconnect(connection);
    }
    return answered;
}

bool LinuxPermissionProbe::requestScreenCapture() {
    return screenCapturePreflight();
}

bool LinuxPermissionProbe::isWaylandSession() {
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QStringLiteral("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

PermissionProbe::MicrophoneAccess LinuxPermissionProbe::microphoneAccess() {
    // A sink's monitor is system audio, not a microphone: the list leaves monitors out.
    const PulseMicrophoneList::Query query = PulseMicrophoneList::query(pulseTimeout);
    if (query.refused) {
        return MicrophoneAccess::denied;
    }
    return query.microphones.isEmpty() ? MicrophoneAccess::undetermined : MicrophoneAccess::granted;
}
