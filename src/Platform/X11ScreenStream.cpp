#include "Platform/X11ScreenStream.h"

#include "Platform/MonotonicClock.h"
#include "Platform/PlatformLog.h"
#include "Platform/XcbReply.h"

#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Shared segments the pool may create. Consumers hold a few images at most (samples waiting for
// the writer, the last complete picture, the picture the encoder's planes were made from), so
// more would only sit idle.
constexpr int kMaxSegments = 10;
// Segments made before the first frame: the grab, the frame waiting for the writer and the one
// the writer keeps as its last picture.
constexpr int kPreparedSegments = 3;
// Grabs that may fail in a row before the stream gives up.
constexpr int kMaxFailedGrabs = 5;

QString xError(const char* what, const xcb_generic_error_t* error)
{
    if (!error) {
        return QStringLiteral("%1: no reply from the X server").arg(QLatin1String(what));
    }
    return QStringLiteral("%1: X error %2").arg(QLatin1String(what)).arg(error->error_code);
}

// Shared-memory segments attached to the X server, each lent to one image at a time. An image
// outliving the stream detaches its memory itself; the server drops its side with the connection.
class SegmentPool : public std::enable_shared_from_this<SegmentPool> {
public:
    struct Segment {
        xcb_shm_seg_t id = 0;
        uchar* memory = nullptr;
        bool lent = false;
    };

    SegmentPool(xcb_connection_t* connection, size_t bytes)
        : m_connection(connection)
        , m_bytes(bytes)
    {
    }

    // A free segment, a new one while fewer than the limit exist, or none.
    Segment* acquire(QString* error)
    {
        std::lock_guard lock(m_mutex);
        for (Segment& segment : m_segments) {
            if (!segment.lent) {
                segment.lent = true;
                return &segment;
            }
        }
        if (m_segments.size() >= size_t(kMaxSegments)) {
            *error = QStringLiteral("every shared-memory segment is still in use");
            return nullptr;
        }
        const int shmid = shmget(IPC_PRIVATE, m_bytes, IPC_CREAT | 0600);
        if (shmid < 0) {
            *error = QStringLiteral("shmget: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
            return nullptr;
        }
        void* memory = shmat(shmid, nullptr, 0);
        const xcb_shm_seg_t id = xcb_generate_id(m_connection);
        XcbReply<xcb_generic_error_t> attachError;
        if (memory != reinterpret_cast<void*>(-1)) {
            attachError.reset(
                xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, id, shmid, 0)));
        }
        // Marked for removal at once: the kernel frees it when the last side detaches, even if
        // this process dies.
        shmctl(shmid, IPC_RMID, nullptr);
        if (memory == reinterpret_cast<void*>(-1) || attachError) {
            if (memory != reinterpret_cast<void*>(-1)) {
                shmdt(memory);
            }
            *error = xError("MIT-SHM Attach", attachError.get());
            return nullptr;
        }
        // Its pages are made now, in one call, rather than one fault at a time while the first
        // frames are grabbed into it and encoded from it (kernels before 5.14 fault them later).
        madvise(memory, m_bytes, MADV_POPULATE_WRITE);
        m_segments.push_back({id, static_cast<uchar*>(memory), true});
        return &m_segments.back();
    }

    // Makes a few segments before the first frame, so the start of a recording runs as smoothly
    // as the rest.
    void prepare(int count)
    {
        std::vector<Segment*> made;
        QString ignored;
        for (int i = 0; i < count; ++i) {
            if (Segment* segment = acquire(&ignored)) {
                made.push_back(segment);
            }
        }
        std::lock_guard lock(m_mutex);
        for (Segment* segment : made) {
            segment->lent = false;
        }
    }

    // An image of the segment's memory that gives the segment back when the last copy goes.
    QImage lend(Segment* segment, const QSize& size)
    {
        auto* lease = new Lease{weak_from_this(), segment->memory};
        return QImage(segment->memory, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32,
                      &SegmentPool::giveBack, lease);
    }

    void release(uchar* memory)
    {
        std::lock_guard lock(m_mutex);
        for (Segment& segment : m_segments) {
            if (segment.memory == memory) {
                if (m_closed) {
                    shmdt(memory);
                    segment.memory = nullptr;
                }
                segment.lent = false;
            }
        }
    }

    // Detaches what is free; lent segments are detached when their images let go.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        for (Segment& segment : m_segments) {
            if (!segment.lent && segment.memory) {
                xcb_shm_detach(m_connection, segment.id);
                shmdt(segment.memory);
                segment.memory = nullptr;
            }
        }
    }

private:
    struct Lease {
        std::weak_ptr<SegmentPool> pool;
        uchar* memory;
    };

    static void giveBack(void* info)
    {
        std::unique_ptr<Lease> lease(static_cast<Lease*>(info));
        if (std::shared_ptr<SegmentPool> pool = lease->pool.lock()) {
            pool->release(lease->memory);
        } else {
            shmdt(lease->memory);
        }
    }

    xcb_connection_t* m_connection;
    size_t m_bytes;
    std::mutex m_mutex;
    // A deque would do too; the vector never reallocates past its reserved size.
    std::vector<Segment> m_segments = [] {
        std::vector<Segment> segments;
        segments.reserve(kMaxSegments);
        return segments;
    }();
    bool m_closed = false;
};

// Draws an XFixes cursor image (premultiplied ARGB) over a BGRX picture whose top left lies at
// origin in root coordinates.
void drawCursor(QImage& image, const QPoint& origin, const xcb_xfixes_get_cursor_image_reply_t* cursor)
{
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor);
    const int left = cursor->x - cursor->xhot - origin.x();
    const int top = cursor->y - cursor->yhot - origin.y();
    for (int row = 0; row < cursor->height; ++row) {
        const int y = top + row;
        if (y < 0 || y >= image.height()) {
            continue;
        }
        auto* line = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int column = 0; column < cursor->width; ++column) {
            const int x = left + column;
            if (x < 0 || x >= image.width()) {
                continue;
            }
            const uint32_t source = pixels[row * cursor->width + column];
            const uint32_t alpha = source >> 24;
            if (alpha == 0) {
                continue;
            }
            const uint32_t destination = line[x];
            uint32_t result = 0xff000000u;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t s = (source >> shift) & 0xff;
                const uint32_t d = (destination >> shift) & 0xff;
                result |= std::min<uint32_t>(255, s + (d * (255 - alpha) + 127) / 255) << shift;
            }
            line[x] = result;
        }
    }
}

// The picture at its even output size: the last column and row repeat into the padding.
QImage padded(const QImage& grab, const QSize& output)
{
    QImage result(output, QImage::Format_RGB32);
    for (int y = 0; y < output.height(); ++y) {
        const auto* source =
            reinterpret_cast<const uint32_t*>(grab.constScanLine(std::min(y, grab.height() - 1)));
        auto* line = reinterpret_cast<uint32_t*>(result.scanLine(y));
        std::memcpy(line, source, size_t(grab.width()) * 4);
        for (int x = grab.width(); x < output.width(); ++x) {
            line[x] = source[grab.width() - 1];
        }
    }
    return result;
}

} // namespace

// What the capture thread holds for one run: the connection, the extensions and the pool.
class X11ScreenStream::Session {
public:
    ~Session()
    {
        if (m_pool) {
            m_pool->close();
        }
        if (m_connection) {
            if (m_damage) {
                xcb_damage_destroy(m_connection, m_damage);
            }
            xcb_disconnect(m_connection);
        }
    }

    std::optional<QString> open(const QByteArray& displayName, const Configuration& configuration)
    {
        m_connection = xcb_connect(displayName.isEmpty() ? nullptr : displayName.constData(), nullptr);
        if (xcb_connection_has_error(m_connection)) {
            return QStringLiteral("could not open the X display");
        }
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        m_root = screen->root;
        int bitsPerPixel = 0;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
            if (it.data->depth == screen->root_depth) {
                bitsPerPixel = it.data->bits_per_pixel;
            }
        }
        if ((screen->root_depth != 24 && screen->root_depth != 32) || bitsPerPixel != 32 ||
            setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
            return QStringLiteral("the X screen's pixel format (depth %1) cannot be recorded")
                .arg(screen->root_depth);
        }

        XcbReply<xcb_randr_query_version_reply_t> randr(xcb_randr_query_version_reply(
            m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
        XcbReply<xcb_randr_get_monitors_reply_t> monitors(xcb_randr_get_monitors_reply(
            m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), nullptr));
        std::optional<QRect> monitor;
        if (monitors) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                if (it.data->name == configuration.monitorID) {
                    monitor = QRect(it.data->x, it.data->y, it.data->width, it.data->height);
                }
            }
        }
        if (!monitor) {
            return QStringLiteral("the display to record is not connected");
        }
        // A grab past the screen fails: the monitor is cut to the root window first.
        const QRect root(0, 0, screen->width_in_pixels, screen->height_in_pixels);
        const std::optional<Geometry> geometry = ScreenStream::geometry(*monitor & root, [&] {
            if (!configuration.sourceRect) {
                return std::optional<QRect>();
            }
            // Relative to the part of the monitor that lies on the screen.
            return std::optional<QRect>(
                configuration.sourceRect->translated(monitor->topLeft() - (*monitor & root).topLeft()));
        }());
        if (!geometry) {
            return QStringLiteral("the area to record is outside the display");
        }
        m_geometry = *geometry;

        const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_connection, &xcb_shm_id);
        if (shm && shm->present) {
            m_pool = std::make_shared<SegmentPool>(m_connection, size_t(m_geometry.grab.width()) *
                                                                     size_t(m_geometry.grab.height()) * 4);
            m_pool->prepare(kPreparedSegments);
        }
        if (configuration.showsCursor) {
            const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
            XcbReply<xcb_xfixes_query_version_reply_t> version(
                xfixes && xfixes->present
                    ? xcb_xfixes_query_version_reply(m_connection,
                                                     xcb_xfixes_query_version(m_connection, 4, 0), nullptr)
                    : nullptr);
            m_cursor = version != nullptr;
        }
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
        if (damage && damage->present) {
            XcbReply<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
                m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
            if (version) {
                m_damage = xcb_generate_id(m_connection);
                xcb_damage_create(m_connection, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
                m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
            }
        }
        xcb_flush(m_connection);
        return std::nullopt;
    }

    const Geometry& geometry() const { return m_geometry; }

    // The sample for this moment: a new picture when anything under the area changed (or the
    // pointer moved over it), else an idle one. Sets *error and returns none when the grab failed.
    bool connectionLost() const { return xcb_connection_has_error(m_connection) != 0; }

    std::optional<ScreenSample> next(MediaTime pts, QString* error)
    {
        bool changed = m_first || !m_damage;
        while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)}) {
            if ((event->response_type & 0x7f) == m_damageEvent) {
                const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get());
                const QRect area(notify->area.x, notify->area.y, notify->area.width, notify->area.height);
                changed = changed || area.intersects(m_geometry.grab);
            }
        }
        // The grab and the pointer are asked for together: one round trip to the server.
        std::optional<PendingGrab> grab;
        if (changed) {
            grab = requestGrab(error);
            if (!grab) {
                return std::nullopt;
            }
        }
        XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (m_cursor) {
            cursor.reset(xcb_xfixes_get_cursor_image_reply(
                m_connection, xcb_xfixes_get_cursor_image(m_connection), nullptr));
            if (cursor) {
                const QRect cursorRect(cursor->x - cursor->xhot, cursor->y - cursor->yhot, cursor->width,
                                       cursor->height);
                const bool moved =
                    cursorRect != m_lastCursorRect || cursor->cursor_serial != m_lastCursorSerial;
                const bool showsChange =
                    cursorRect.intersects(m_geometry.grab) || m_lastCursorRect.intersects(m_geometry.grab);
                m_lastCursorRect = cursorRect;
                m_lastCursorSerial = cursor->cursor_serial;
                if (!grab && moved && showsChange) {
                    grab = requestGrab(error);
                    if (!grab) {
                        return std::nullopt;
                    }
                }
            }
        }
        if (!grab) {
            return ScreenSample{QImage(), pts, ScreenFrameStatus::idle};
        }
        QImage image = collectGrab(*grab, error);
        if (image.isNull()) {
            return std::nullopt;
        }
        m_first = false;
        if (cursor) {
            drawCursor(image, m_geometry.grab.topLeft(), cursor.get());
        }
        if (image.size() != m_geometry.output) {
            image = padded(image, m_geometry.output);
        }
        return ScreenSample{image, pts, ScreenFrameStatus::complete};
    }

private:
    // A grab asked of the server whose pixels have not arrived yet.
    struct PendingGrab {
        QImage image;
        xcb_shm_get_image_cookie_t shared{};
        xcb_get_image_cookie_t plain{};
    };

    std::optional<PendingGrab> requestGrab(QString* error)
    {
        if (m_damage) {
            // Whatever is drawn from here on shows up as new damage, so nothing is missed.
            xcb_damage_subtract(m_connection, m_damage, XCB_NONE, XCB_NONE);
        }
        const QRect& r = m_geometry.grab;
        PendingGrab pending;
        if (!m_pool) {
            pending.plain = xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(r.x()),
                                          int16_t(r.y()), uint16_t(r.width()), uint16_t(r.height()), ~0u);
            return pending;
        }
        SegmentPool::Segment* segment = m_pool->acquire(error);
        if (!segment) {
            return std::nullopt;
        }
        pending.image = m_pool->lend(segment, r.size());
        pending.shared =
            xcb_shm_get_image(m_connection, m_root, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                              uint16_t(r.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id, 0);
        return pending;
    }

    QImage collectGrab(PendingGrab& pending, QString* error)
    {
        const QRect& r = m_geometry.grab;
        xcb_generic_error_t* rawError = nullptr;
        if (m_pool) {
            XcbReply<xcb_shm_get_image_reply_t> reply(
                xcb_shm_get_image_reply(m_connection, pending.shared, &rawError));
            XcbReply<xcb_generic_error_t> replyError(rawError);
            if (!reply) {
                *error = xError("MIT-SHM GetImage", rawError);
                return {};
            }
            // Handed over, not shared: drawing the pointer into an image with a second owner would
            // copy the whole picture out of the segment.
            return std::exchange(pending.image, QImage());
        }
        XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(m_connection, pending.plain, &rawError));
        XcbReply<xcb_generic_error_t> replyError(rawError);
        if (!reply || xcb_get_image_data_length(reply.get()) < r.width() * r.height() * 4) {
            *error = xError("GetImage", rawError);
            return {};
        }
        QImage image(r.size(), QImage::Format_RGB32);
        std::memcpy(image.bits(), xcb_get_image_data(reply.get()),
                    size_t(r.width()) * size_t(r.height()) * 4);
        return image;
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    Geometry m_geometry;
    std::shared_ptr<SegmentPool> m_pool;
    bool m_cursor = false;
    xcb_damage_damage_t m_damage = 0;
    uint8_t m_damageEvent = 0;
    bool m_first = true;
    QRect m_lastCursorRect;
    uint32_t m_lastCursorSerial = 0;
};

X11ScreenStream::X11ScreenStream(QByteArray displayName)
    : m_displayName(std::move(displayName))
{
}

X11ScreenStream::~X11ScreenStream()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void X11ScreenStream::startCapture(const Configuration& configuration,
                                   std::function<void(const std::optional<QString>& error)> completion)
{
    std::unique_lock lock(m_mutex);
    if (m_thread.joinable()) {
        if (!m_stopRequested) {
            lock.unlock();
            if (completion) {
                completion(QStringLiteral("the stream is already running"));
            }
            return;
        }
        // The previous run was asked to stop; wait for it before starting over.
        lock.unlock();
        m_thread.join();
        lock.lock();
    }
    m_stopRequested = false;
    m_thread = std::thread([this, configuration, completion = std::move(completion)]() mutable {
        run(configuration, std::move(completion));
    });
}

void X11ScreenStream::stopCapture(std::function<void()> completion)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_thread.joinable() && !m_stopRequested) {
            m_stopRequested = true;
            m_stopCompletion = std::move(completion);
            completion = nullptr;
        }
    }
    m_wake.notify_all();
    if (completion) {
        completion();
    }
}

QSize X11ScreenStream::outputSize() const
{
    return QSize(m_outputWidth.load(), m_outputHeight.load());
}

bool X11ScreenStream::waitUntil(qint64 deadlineNanos)
{
    // steady_clock is CLOCK_MONOTONIC, the clock the samples are stamped on.
    const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadlineNanos)};
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_until(lock, deadline, [this] { return m_stopRequested; });
}

void X11ScreenStream::run(Configuration configuration,
                          std::function<void(const std::optional<QString>&)> completion)
{
    pthread_setname_np(pthread_self(), "screen-stream");
    std::optional<QString> stoppedWithError;
    {
        Session session;
        if (const std::optional<QString> error = session.open(m_displayName, configuration)) {
            {
                std::lock_guard lock(m_mutex);
                m_stopRequested = true;
            }
            if (completion) {
                completion(error);
            }
            return;
        }
        m_outputWidth = session.geometry().output.width();
        m_outputHeight = session.geometry().output.height();
        if (completion) {
            completion(std::nullopt);
        }

        const qint64 fps = std::max(1, configuration.framesPerSecond);
        const qint64 start = qint64(MonotonicClock::nanoseconds());
        qint64 frame = 0;
        int failedGrabs = 0;
        while (waitUntil(start + frame * 1000000000 / fps)) {
            if (session.connectionLost()) {
                stoppedWithError = QStringLiteral("the connection to the X server was lost");
                break;
            }
            const MediaTime pts = MonotonicClock::now();
            QString error;
            std::optional<ScreenSample> sample = session.next(pts, &error);
            if (!sample) {
                if (++failedGrabs >= kMaxFailedGrabs) {
                    stoppedWithError = error;
                    break;
                }
                // One bad grab (the screen changing size under it) repeats the last picture.
                sample = ScreenSample{QImage(), pts, ScreenFrameStatus::idle};
            } else if (sample->status == ScreenFrameStatus::complete) {
                failedGrabs = 0;
            }
            if (onSample) {
                onSample(std::move(*sample));
            }
            // The next deadline still to come: a frame that took too long skips the ones it
            // overran rather than delivering them late in a burst.
            const qint64 elapsed = qint64(MonotonicClock::nanoseconds()) - start;
            frame = std::max(frame + 1, elapsed * fps / 1000000000 + 1);
        }
    }
    std::function<void()> stopCompletion;
    {
        std::lock_guard lock(m_mutex);
        m_stopRequested = true;
        stopCompletion = std::move(m_stopCompletion);
    }
    if (stoppedWithError) {
        PlatformLog::warn(QStringLiteral("screen stream stopped: ") + *stoppedWithError);
        if (onStoppedWithError) {
            onStoppedWithError(*stoppedWithError);
        }
    }
    if (stopCompletion) {
        stopCompletion();
    }
}
