/*
 * Lists microphones once, blocking, on a private PulseAudio main loop that query drives by hand
 * until the listing ends, the connection fails or the timeout passes. onSourceInfo fills the Query
 * passed as userdata, and every object made for the call is released before it returns.
 */
#include "Platform/PulseMicrophoneList.h"

#include <pulse/pulseaudio.h>

#include <chrono>

namespace {

// A server that has not answered by then is treated as absent: the picker then offers only the
// system default.
constexpr auto kTimeout = std::chrono::seconds(3);

void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* listing = static_cast<PulseMicrophoneList::Query*>(userdata);
    // A nonzero eol or a null entry ends the listing; query stops polling once answered is set.
    if (eol != 0 || !info) {
        listing->answered = true;
        return;
    }
    // Monitor sources replay a sink's output and are skipped.
    if (info->monitor_of_sink != PA_INVALID_INDEX) {
        return;
    }
    const QString id = QString::fromUtf8(info->name);
    const QString description = info->description ? QString::fromUtf8(info->description) : QString();
    listing->microphones.append({id, description.isEmpty() ? id : description});
}

} // namespace

std::shared_ptr<MicrophoneList> MicrophoneList::create()
{
    return std::make_shared<PulseMicrophoneList>();
}

QList<MicrophoneList::Microphone> PulseMicrophoneList::microphones() const
{
    return query(kTimeout).microphones;
}

PulseMicrophoneList::Query PulseMicrophoneList::query(std::chrono::milliseconds timeout)
{
    Query listing;
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) {
        return listing;
    }
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Quillshot");
    pa_operation* operation = nullptr;
    // NOAUTOSPAWN: with no server running, the connect fails instead of starting one.
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) {
                // Only an access error counts as refused; any other failure leaves both flags
                // false.
                listing.refused = pa_context_errno(context) == PA_ERR_ACCESS;
                break;
            }
            // The listing is asked for once, on the first pass that finds the context ready.
            if (state == PA_CONTEXT_READY && !operation) {
                operation = pa_context_get_source_info_list(context, &onSourceInfo, &listing);
                if (!operation) {
                    break;
                }
            }
            if (listing.answered) {
                break;
            }
            // Wakes at least every 100 ms to look at the clock.
            if (pa_mainloop_prepare(loop, 100000) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0) {
                break;
            }
        }
    }
    // Released in reverse order of creation: operation, then context, then the loop they run on.
    if (operation) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    // A timeout partway through would leave a partial list; it is dropped so callers get every
    // source or none.
    if (!listing.answered) {
        listing.microphones.clear();
    }
    return listing;
}
