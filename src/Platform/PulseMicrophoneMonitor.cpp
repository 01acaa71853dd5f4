/*
 * Watches one PulseAudio server from a threaded main loop and keeps a Snapshot of its non-monitor
 * sources current. The constructor starts the loop thread and connects under its lock. Once the
 * context is ready, onState subscribes to source events and asks for a listing, onEvent asks again
 * after each event, and onSource publishes the newest complete listing. A failed connection
 * publishes an empty refused or unreachable snapshot and arms a timer whose onRetry connects
 * again.
 */
#include "Platform/PulseMicrophoneMonitor.h"

#include <pulse/pulseaudio.h>

#include <QtAlgorithms>

#include <mutex>

namespace {

// How long a lost or refused connection waits before it is tried again.
constexpr pa_usec_t kRetryMicroseconds = 3 * PA_USEC_PER_SEC;

} // namespace

struct PulseMicrophoneMonitor::Private {
    // UTF-8 server address; empty selects the default server.
    QByteArray server;
    pa_threaded_mainloop* loop = nullptr;
    // The members below belong to the loop's thread, or to whoever holds the loop's lock.
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    // Bumped with every listing asked for: only the newest one's answer counts.
    quint64 listingGeneration = 0;

    // Two locks: snapshot readers never wait behind a running changed callback, while setOnChanged
    // does wait for one to finish.
    mutable std::mutex snapshotLock;
    Snapshot snapshot;
    std::mutex changedLock;
    std::function<void()> changed;

    // Heap state for one listing, passed as callback userdata; owner and generation let onSource
    // find the monitor and tell a stale listing.
    struct Listing {
        Private* owner;
        quint64 generation;
        QList<MicrophoneList::Microphone> microphones;
    };
    // Listings under way; a connection that goes takes their callbacks with it.
    QList<Listing*> listings;

    void connect();
    void dropContext();
    void scheduleRetry();
    void list();
    void publish(const Snapshot& value);

    static void onState(pa_context* context, void* userdata);
    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index,
                        void* userdata);
    static void onSource(pa_context* context, const pa_source_info* info, int eol, void* userdata);
    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const struct timeval* when,
                        void* userdata);
};

void PulseMicrophoneMonitor::Private::publish(const Snapshot& value)
{
    {
        std::lock_guard lock(snapshotLock);
        // An identical answer, such as a relisting that found the same sources, notifies nobody.
        if (snapshot == value) {
            return;
        }
        snapshot = value;
    }
    // Held across the call, so setOnChanged cannot return while the old function is still running.
    std::lock_guard lock(changedLock);
    if (changed) {
        changed();
    }
}

void PulseMicrophoneMonitor::Private::connect()
{
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quillshot");
    if (!context) {
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(context, &Private::onState, this);
    // A failure here is immediate; later failures come through onState, and both paths publish and
    // retry the same way.
    if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN,
                           nullptr) < 0) {
        const bool refused = pa_context_errno(context) == PA_ERR_ACCESS;
        dropContext();
        publish({.refused = refused, .unreachable = !refused});
        scheduleRetry();
    }
}

// Callbacks are cleared before the disconnect so nothing reaches this object through the departing
// context; pending listings are freed with it.
void PulseMicrophoneMonitor::Private::dropContext()
{
    if (!context) {
        return;
    }
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
    qDeleteAll(listings);
    listings.clear();
}

void PulseMicrophoneMonitor::Private::scheduleRetry()
{
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kRetryMicroseconds);
    // Restarting an armed timer keeps a single pending retry, three seconds from now, even when
    // failures come back to back.
    if (retry) {
        api->time_restart(retry, &when);
    } else {
        retry = api->time_new(api, &when, &Private::onRetry, this);
    }
}

void PulseMicrophoneMonitor::Private::list()
{
    // Pre-increment: the first listing is generation 1, and each new request makes every older one
    // stale.
    auto* listing = new Listing{this, ++listingGeneration, {}};
    pa_operation* operation = pa_context_get_source_info_list(context, &Private::onSource, listing);
    if (!operation) {
        delete listing;
        return;
    }
    listings.append(listing);
    // The operation reference is dropped at once; the Listing kept in listings is what this object
    // tracks.
    pa_operation_unref(operation);
}

void PulseMicrophoneMonitor::Private::onState(pa_context* context, void* userdata)
{
    auto* self = static_cast<Private*>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_context_set_subscribe_callback(context, &Private::onEvent, self);
        if (pa_operation* operation =
                pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr)) {
            pa_operation_unref(operation);
        }
        self->list();
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        // Without a server there is no microphone; the connection is tried again later.
        const bool refused = pa_context_errno(context) == PA_ERR_ACCESS;
        self->dropContext();
        self->publish({.refused = refused, .unreachable = !refused});
        self->scheduleRetry();
        break;
    }
    default:
        break;
    }
}

void PulseMicrophoneMonitor::Private::onEvent(pa_context*, pa_subscription_event_type_t type, uint32_t,
                                              void* userdata)
{
    // Only the facility bits are compared, so new, changed and removed sources all trigger a fresh
    // listing.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE) {
        static_cast<Private*>(userdata)->list();
    }
}

void PulseMicrophoneMonitor::Private::onSource(pa_context*, const pa_source_info* info, int eol,
                                               void* userdata)
{
    auto* listing = static_cast<Listing*>(userdata);
    if (eol == 0 && info) {
        // A sink's monitor replays an output: it is no microphone.
        if (info->monitor_of_sink == PA_INVALID_INDEX) {
            const QString id = QString::fromUtf8(info->name);
            const QString name = info->description ? QString::fromUtf8(info->description) : QString();
            listing->microphones.append({id, name.isEmpty() ? id : name});
        }
        return;
    }
    // The end of the list, or a listing that failed (eol < 0): only a complete list is news.
    Private* owner = listing->owner;
    // Say an event asks for listing 2 while listing 1 still runs: listing 1 ends with generation 1
    // against 2 and is discarded, and only listing 2 publishes.
    if (eol > 0 && listing->generation == owner->listingGeneration) {
        // The refused and unreachable flags stay at their defaults, clearing those from an earlier
        // failed connection.
        owner->publish({.answered = true, .microphones = listing->microphones});
    }
    owner->listings.removeOne(listing);
    delete listing;
}

void PulseMicrophoneMonitor::Private::onRetry(pa_mainloop_api* api, pa_time_event* event,
                                              const struct timeval*, void* userdata)
{
    auto* self = static_cast<Private*>(userdata);
    // The fired event is freed here, so retry is nulled to keep scheduleRetry from restarting a
    // freed timer.
    api->time_free(event);
    self->retry = nullptr;
    // A context already present means a connection is under way or up, so no second one is made.
    if (!self->context) {
        self->connect();
    }
}

PulseMicrophoneMonitor::PulseMicrophoneMonitor(const QString& server)
    : d(std::make_unique<Private>())
{
    d->server = server.toUtf8();
    d->loop = pa_threaded_mainloop_new();
    // Without a loop or its thread nothing is ever published, and the snapshot stays at its
    // default.
    if (!d->loop) {
        return;
    }
    pa_threaded_mainloop_set_name(d->loop, "quil-mic-watch");
    if (pa_threaded_mainloop_start(d->loop) < 0) {
        pa_threaded_mainloop_free(d->loop);
        d->loop = nullptr;
        return;
    }
    // Connecting only starts here; the answer comes on the loop's thread.
    pa_threaded_mainloop_lock(d->loop);
    d->connect();
    pa_threaded_mainloop_unlock(d->loop);
}

PulseMicrophoneMonitor::~PulseMicrophoneMonitor()
{
    // Cleared first, so no notification runs during teardown.
    setOnChanged({});
    if (!d->loop) {
        return;
    }
    // Context and timer are released under the lock before the thread is stopped and the loop
    // freed.
    pa_threaded_mainloop_lock(d->loop);
    d->dropContext();
    if (d->retry) {
        pa_threaded_mainloop_get_api(d->loop)->time_free(d->retry);
        d->retry = nullptr;
    }
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

PulseMicrophoneMonitor::Snapshot PulseMicrophoneMonitor::snapshot() const
{
    std::lock_guard lock(d->snapshotLock);
    return d->snapshot;
}

void PulseMicrophoneMonitor::setOnChanged(std::function<void()> changed)
{
    std::lock_guard lock(d->changedLock);
    d->changed = std::move(changed);
}
