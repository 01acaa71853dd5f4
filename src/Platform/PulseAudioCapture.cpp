/*
 * Records from a PulseAudio source on the library's threaded main loop, which start creates and
 * stop frees. start holds the loop's lock through set-up and waits on it while callbacks run on
 * the loop's thread. Set-up connects, then chooses a source (the default output's monitor for
 * system audio, a microphone otherwise), then opens a float stream, all under one five-second
 * timer. Every callback signals the loop so that the waiting thread checks the state again. The
 * read callback stamps buffers with capture times and hands them to onBuffer, and the device name
 * has its own mutex so that currentDevice may be asked from any thread.
 */
#include "Platform/PulseAudioCapture.h"

#include "Platform/MonotonicClock.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <mutex>

namespace {

// Small fragments keep the buffers' time stamps close to the moment they were read.
constexpr pa_usec_t kFragmentMicroseconds = 10000;
// How long a sound server may take to accept the connection or the stream.
constexpr pa_usec_t kSetUpTimeoutMicroseconds = 5000000;

} // namespace

struct PulseAudioCapture::Impl {
    PulseAudioCapture* owner = nullptr;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* timeout = nullptr;
    // Set by the timer; every wait in the set-up ends on it.
    bool timedOut = false;
    // Set while the capture shuts itself down, so that the state changes this causes are not
    // reported as a lost device.
    bool stopping = false;
    // The stream's format, which read uses to turn bytes into frames and time.
    pa_sample_spec spec{};

    mutable std::mutex deviceMutex;
    // Holds a name only while a stream is ready; it is cleared when the stream fails, when the
    // server goes, or at stop.
    std::optional<QString> device;

    // Results of the introspection calls, read while the main loop is locked.
    QString defaultSource;
    QString defaultSink;
    QString sinkMonitor;
    QList<AudioCapture::Source> sources;
    std::optional<pa_sample_spec> sourceSpec;
    bool sourceIsMonitor = false;

    void setDevice(std::optional<QString> name)
    {
        std::lock_guard lock(deviceMutex);
        device = std::move(name);
    }
    // Wakes the thread in pa_threaded_mainloop_wait; every callback ends with this so that the
    // waits in set-up look at the state again.
    void signal() { pa_threaded_mainloop_signal(loop, 0); }
    void deviceGone()
    {
        if (owner->onDeviceRemoved) {
            owner->onDeviceRemoved();
        }
    }

    // Waits, with the loop locked, for an operation to finish; false when it was cancelled.
    bool await(pa_operation* operation)
    {
        // A null operation means the request could not be sent; a timeout leaves the operation
        // running, which also counts as not done.
        if (!operation) {
            return false;
        }
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && !timedOut) {
            pa_threaded_mainloop_wait(loop);
        }
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    QString serverError(const QString& what) const
    {
        // After a timeout the context's error number says nothing about it, so the timeout is
        // reported instead.
        if (timedOut) {
            return what + QStringLiteral(": the sound server did not answer in time");
        }
        return what + QStringLiteral(": ") + QString::fromUtf8(pa_strerror(pa_context_errno(context)));
    }

    static void onContextState(pa_context*, void* userdata)
    {
        static_cast<Impl*>(userdata)->contextChanged();
    }
    void contextChanged()
    {
        const pa_context_state_t state = pa_context_get_state(context);
        // Only with a stream: a failure while still connecting ends start with an error instead.
        if ((state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) && !stopping && stream) {
            // The server went away under a running stream.
            setDevice(std::nullopt);
            deviceGone();
        }
        signal();
    }

    static void onStreamState(pa_stream*, void* userdata) { static_cast<Impl*>(userdata)->streamChanged(); }
    void streamChanged()
    {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            setDevice(QString::fromUtf8(pa_stream_get_device_name(stream)));
        } else if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !stopping) {
            // Read before clearing: a stream that fails before it was ever ready is reported by
            // start's error, not as a removed device.
            const bool wasRunning = owner->currentDevice().has_value();
            setDevice(std::nullopt);
            if (wasRunning) {
                deviceGone();
            }
        }
        signal();
    }

    static void onSubscription(pa_context*, pa_subscription_event_type_t type, uint32_t, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // The removal of any source is passed on; the event's index is not looked at.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SOURCE &&
            (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE && !self->stopping) {
            self->deviceGone();
        }
    }

    static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        self->timedOut = true;
        self->signal();
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (info) {
            self->defaultSource =
                QString::fromUtf8(info->default_source_name ? info->default_source_name : "");
            self->defaultSink = QString::fromUtf8(info->default_sink_name ? info->default_sink_name : "");
        }
        self->signal();
    }

    static void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // List queries call back once per item and once more with eol set at the end; every call
        // signals, and await keeps waiting until the operation is done.
        if (eol == 0 && info) {
            self->sources.append({QString::fromUtf8(info->name), info->monitor_of_sink != PA_INVALID_INDEX});
        }
        self->signal();
    }

    static void onSourceSpec(pa_context*, const pa_source_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        if (eol == 0 && info) {
            self->sourceSpec = info->sample_spec;
            self->sourceIsMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
        }
        self->signal();
    }

    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* userdata)
    {
        auto* self = static_cast<Impl*>(userdata);
        // A sink without a monitor leaves sinkMonitor empty, which chooseSource treats as nothing
        // to record.
        if (eol == 0 && info && info->monitor_source_name) {
            self->sinkMonitor = QString::fromUtf8(info->monitor_source_name);
        }
        self->signal();
    }

    static void onRead(pa_stream* stream, size_t, void* userdata)
    {
        static_cast<Impl*>(userdata)->read(stream);
    }
    void read(pa_stream* s)
    {
        // The frame at the read position was captured as long ago as the stream's latency: what
        // waits here, in transit and still in the device (now − buffered − latency).
        const qint64 now = qint64(MonotonicClock::nanoseconds());
        pa_usec_t latency = 0;
        int negative = 0;
        qint64 firstFrameNanos = now;
        const size_t readable = pa_stream_readable_size(s);
        const qint64 waiting =
            readable == size_t(-1) ? 0 : qint64(pa_bytes_to_usec(uint64_t(readable), &spec));
        if (pa_stream_get_latency(s, &latency, &negative) == 0) {
            qint64 behind = negative ? -qint64(latency) : qint64(latency);
            // A monitor is handed its sound as the output plays it, so nothing read from it is older
            // than what waits here and the fragment on its way. Right after the stream starts while
            // something plays, the server's figure can still hold the output's earlier, long
            // latency: up to seconds, which would put the sound before its time.
            if (sourceIsMonitor) {
                // Example: 240 frames waiting at 48 kHz are 5 ms, so a reported 900 ms is cut to 5
                // + 20 = 25 ms, and the buffer is dated 25 ms before now.
                behind = std::min(behind, waiting + 2 * qint64(kFragmentMicroseconds));
            }
            firstFrameNanos = now - behind * 1000;
        } else {
            // Without a latency figure, only what waits in the stream is counted.
            firstFrameNanos = now - waiting * 1000;
        }
        const size_t frameBytes = pa_frame_size(&spec);
        while (pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // Stops when peek fails or nothing more is there; each peeked fragment is dropped
            // before the next peek.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) {
                break;
            }
            // Bytes short of a whole frame are left out of both the count and the copy.
            const qint64 frames = qint64(bytes / frameBytes);
            // A hole (no data) still took its time; the next buffer starts after it.
            if (data && frames > 0 && owner->onBuffer) {
                AudioSampleBuffer buffer;
                buffer.format = {AudioFormat::SampleFormat::float32, int(spec.rate), int(spec.channels),
                                 true};
                buffer.frameCount = frames;
                buffer.pts = {firstFrameNanos, 1000000000};
                buffer.data =
                    QByteArray(static_cast<const char*>(data), qsizetype(frames) * qsizetype(frameBytes));
                owner->onBuffer(buffer);
            }
            // Each fragment advances the time by its length: 480 frames at 48000 Hz move it on by
            // 10 000 000 ns, to the next buffer's start.
            firstFrameNanos += frames * 1000000000 / qint64(spec.rate);
            pa_stream_drop(s);
        }
    }

    bool connect(QString* error);
    bool chooseSource(Kind kind, const std::optional<QString>& preferredID, QString* chosen, QString* error);
    bool openStream(const QString& source, QString* error);
    void tearDown();
};

PulseAudioCapture::PulseAudioCapture()
    : d(std::make_unique<Impl>())
{
    d->owner = this;
}

PulseAudioCapture::~PulseAudioCapture()
{
    // Stops the loop's thread before Impl goes, so that no callback can reach a freed object.
    stop();
}

bool PulseAudioCapture::Impl::connect(QString* error)
{
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quillshot");
    if (!context) {
        *error = QStringLiteral("could not create a sound-server connection");
        return false;
    }
    // Set before connecting, so that every state change wakes the wait below.
    pa_context_set_state_callback(context, &Impl::onContextState, this);
    // A recording never starts a sound server of its own.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = serverError(QStringLiteral("could not connect to the sound server"));
        return false;
    }
    while (true) {
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        // PA_CONTEXT_IS_GOOD is false for a failed or terminated context; either of these, or the
        // timer, ends the wait with an error.
        if (!PA_CONTEXT_IS_GOOD(state) || timedOut) {
            *error = serverError(QStringLiteral("could not connect to the sound server"));
            return false;
        }
        pa_threaded_mainloop_wait(loop);
    }
    pa_context_set_subscribe_callback(context, &Impl::onSubscription, this);
    // Source events feed onSubscription; the operation is not awaited, and a failed subscription
    // leaves the capture running without news of removals.
    pa_operation* subscribed = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr);
    if (subscribed) {
        pa_operation_unref(subscribed);
    }
    return true;
}

bool PulseAudioCapture::Impl::chooseSource(Kind kind, const std::optional<QString>& preferredID,
                                           QString* chosen, QString* error)
{
    if (!await(pa_context_get_server_info(context, &Impl::onServerInfo, this))) {
        *error = serverError(QStringLiteral("could not read the sound server's devices"));
        return false;
    }
    // System audio records what the default output plays, through that sink's monitor source.
    if (kind == Kind::systemAudio) {
        const QByteArray sink = defaultSink.toUtf8();
        if (defaultSink.isEmpty() ||
            !await(pa_context_get_sink_info_by_name(context, sink.constData(), &Impl::onSinkInfo, this)) ||
            sinkMonitor.isEmpty()) {
            *error = QStringLiteral("the sound server has no output to record from");
            return false;
        }
        *chosen = sinkMonitor;
        return true;
    }
    // The list is appended to and stop empties it, so each start lists the sources afresh.
    if (!await(pa_context_get_source_info_list(context, &Impl::onSourceInfo, this))) {
        *error = serverError(QStringLiteral("could not read the sound server's devices"));
        return false;
    }
    const std::optional<QString> microphone = chooseMicrophone(sources, defaultSource, preferredID);
    if (!microphone) {
        *error = QStringLiteral("no microphone is connected");
        return false;
    }
    *chosen = *microphone;
    return true;
}

bool PulseAudioCapture::Impl::openStream(const QString& source, QString* error)
{
    const QByteArray name = source.toUtf8();
    // The source is queried again by name: it may have gone since it was listed, and then no spec
    // arrives.
    if (!await(pa_context_get_source_info_by_name(context, name.constData(), &Impl::onSourceSpec, this)) ||
        !sourceSpec) {
        *error = QStringLiteral("the sound device %1 is gone").arg(source);
        return false;
    }
    // Float at the device's own rate and channel count: the server converts only the sample
    // format, and the recording resamples once, in one place.
    spec.format = PA_SAMPLE_FLOAT32LE;
    spec.rate = sourceSpec->rate;
    spec.channels = uint8_t(std::min<int>(sourceSpec->channels, 8));
    stream = pa_stream_new(context, "Quillshot recording", &spec, nullptr);
    if (!stream) {
        *error = serverError(QStringLiteral("could not create a recording stream"));
        return false;
    }
    pa_stream_set_state_callback(stream, &Impl::onStreamState, this);
    pa_stream_set_read_callback(stream, &Impl::onRead, this);
    pa_buffer_attr attributes;
    // uint32_t(-1) leaves each size to the server; only the fragment size is set, to 10 ms, which
    // is 3840 bytes for 48 kHz stereo float.
    attributes.maxlength = uint32_t(-1);
    attributes.tlength = uint32_t(-1);
    attributes.prebuf = uint32_t(-1);
    attributes.minreq = uint32_t(-1);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(kFragmentMicroseconds, &spec));
    // With ADJUST_LATENCY the fragment size sets the source's latency too; DONT_MOVE keeps the
    // server from moving the stream to another device, so a vanished device ends the stream
    // instead.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                         PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream, name.constData(), &attributes, flags) < 0) {
        *error = serverError(QStringLiteral("could not record from %1").arg(source));
        return false;
    }
    while (true) {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_READY) {
            return true;
        }
        if (!PA_STREAM_IS_GOOD(state) || timedOut) {
            *error = serverError(QStringLiteral("could not record from %1").arg(source));
            return false;
        }
        pa_threaded_mainloop_wait(loop);
    }
}

void PulseAudioCapture::Impl::tearDown()
{
    if (timeout) {
        pa_threaded_mainloop_get_api(loop)->time_free(timeout);
        timeout = nullptr;
    }
    if (stream) {
        // Callbacks are cleared before disconnecting, so the state changes that disconnecting
        // causes never call back into Impl.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
            pa_stream_disconnect(stream);
        }
        pa_stream_unref(stream);
        stream = nullptr;
    }
    if (context) {
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
}

bool PulseAudioCapture::start(Kind kind, const std::optional<QString>& preferredID, QString* error)
{
    QString ignored;
    // A null error is allowed; the messages then go to a local string.
    QString& message = error ? *error : ignored;
    // A live loop means a capture is running; start refuses a second one.
    if (d->loop) {
        message = QStringLiteral("the capture is already running");
        return false;
    }
    d->loop = pa_threaded_mainloop_new();
    if (!d->loop || pa_threaded_mainloop_start(d->loop) < 0) {
        message = QStringLiteral("could not start the sound-server thread");
        if (d->loop) {
            pa_threaded_mainloop_free(d->loop);
            d->loop = nullptr;
        }
        return false;
    }
    // Held through all of set-up; pa_threaded_mainloop_wait releases the lock while waiting so
    // that the callbacks can run.
    pa_threaded_mainloop_lock(d->loop);
    d->stopping = false;
    d->timedOut = false;
    timeval deadline{};
    pa_gettimeofday(&deadline);
    // One deadline, five seconds from now, covers connecting, choosing and opening together.
    pa_timeval_add(&deadline, kSetUpTimeoutMicroseconds);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(d->loop);
    d->timeout = api->time_new(api, &deadline, &Impl::onTimeout, d.get());

    QString source;
    const bool started = d->connect(&message) && d->chooseSource(kind, preferredID, &source, &message) &&
                         d->openStream(source, &message);
    // Freed once set-up ends, so the timer never fires during a recording.
    if (d->timeout) {
        api->time_free(d->timeout);
        d->timeout = nullptr;
    }
    pa_threaded_mainloop_unlock(d->loop);
    if (!started) {
        // stop also frees whatever a failed set-up left behind.
        stop();
    }
    return started;
}

void PulseAudioCapture::stop()
{
    if (!d->loop) {
        return;
    }
    pa_threaded_mainloop_lock(d->loop);
    // Set before tear-down so that the callbacks it triggers report no lost device.
    d->stopping = true;
    d->tearDown();
    pa_threaded_mainloop_unlock(d->loop);
    // pa_threaded_mainloop_stop must not be called with the lock held; it joins the loop's thread.
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
    d->loop = nullptr;
    // Clears the cached query results so that the next start reads them afresh.
    d->setDevice(std::nullopt);
    d->sources.clear();
    d->sinkMonitor.clear();
    d->sourceSpec.reset();
}

std::optional<QString> PulseAudioCapture::currentDevice() const
{
    std::lock_guard lock(d->deviceMutex);
    // Returns a copy taken under the mutex, as the loop's thread may change the name at any time.
    return d->device;
}
