#include "Platform/LinuxPermissionProbe.h"

#include <QElapsedTimer>

#include <pulse/pulseaudio.h>
#include <xcb/xcb.h>

namespace {

// The probe blocks its caller; a sound server that does not answer within this is "unknown".
constexpr int pulseTimeoutMs = 1500;

struct PulseQuery {
    bool done = false;
    bool refused = false;
    int microphones = 0;
};

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
    auto* query = static_cast<PulseQuery*>(userdata);
    if (eol != 0 || !info) {
        query->done = true;
        return;
    }
    // A sink's monitor is system audio, not a microphone.
    if (info->monitor_of_sink == PA_INVALID_INDEX) {
        ++query->microphones;
    }
}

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
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) {
        return MicrophoneAccess::undetermined;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Quillshot permission check");
    PulseQuery query;
    pa_operation* operation = nullptr;
    // Never start a sound server just to ask.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        QElapsedTimer clock;
        clock.start();
        while (!query.done && clock.elapsed() < pulseTimeoutMs) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
                query.refused = pa_context_errno(context) == PA_ERR_ACCESS;
                query.done = true;
                break;
            }
            if (state == PA_CONTEXT_READY && !operation) {
                operation = pa_context_get_source_info_list(context, onSourceInfo, &query);
                if (!operation) {
                    query.done = true;
                    break;
                }
            }
            if (pa_mainloop_prepare(loop, 50 * 1000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0) {
                break;
            }
        }
    }
    if (operation) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);

    if (query.refused) {
        return MicrophoneAccess::denied;
    }
    return query.microphones > 0 ? MicrophoneAccess::granted : MicrophoneAccess::undetermined;
}
