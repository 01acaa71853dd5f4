/*
 * Talks to the X server over Qt's own XCB connection to list RandR monitors, grab screen pixels,
 * list top-level windows front to back, and grab the pointer and keyboard. The constructor reads
 * the root window's depth, pixel format and byte order once, announces RandR 1.5, notes whether
 * MIT-SHM is present, creates the segment pool and keeps per-screen scales current through Qt's
 * screen signals. A grab clips to the root, tries shared memory first and falls back to GetImage;
 * shared-memory images lend pool segments that return when the image's last copy goes. Scales and
 * atoms are each guarded by their own mutex, and atoms are interned on first use.
 */
#include "Platform/X11DisplayServer.h"

#include "Platform/XcbReply.h"

#include <QGuiApplication>
#include <QMutexLocker>
#include <QScreen>
#include <QThread>

#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// Lets callers pass null when they do not want the text.
void setError(QString* error, const QString& text) {
    if (error) {
        *error = text;
    }
}

// A null error stands for a missing reply with no X error to report. Otherwise the text names the
// error code and the request's major and minor opcodes.
QString xError(const char* what, const xcb_generic_error_t* error) {
    if (!error) {
        return QStringLiteral("%1: no reply from the X server").arg(QLatin1String(what));
    }
    return QStringLiteral("%1: X error %2 (request %3.%4)")
        .arg(QLatin1String(what))
        .arg(error->error_code)
        .arg(error->major_code)
        .arg(error->minor_code);
}

// only_if_exists is 0, so the server creates the atom if it does not exist yet; NONE comes back
// only when the request itself failed.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Reads up to 64 32-bit values of an ATOM property. The byte length is divided by 4, the size of
// one atom at format 32. A missing property, another format or a failed request all give an empty
// list.
QList<xcb_atom_t> atomList(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    QList<xcb_atom_t> atoms;
    if (reply && reply->format == 32) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
        const int count = xcb_get_property_value_length(reply.get()) / 4;
        for (int i = 0; i < count; ++i) {
            atoms.append(values[i]);
        }
    }
    return atoms;
}

} // namespace

// The atoms the window listing needs, interned together by atoms() on first use; each is NONE
// until then.
struct X11DisplayServer::Atoms {
    xcb_atom_t clientListStacking = XCB_ATOM_NONE;
    xcb_atom_t windowType = XCB_ATOM_NONE;
    xcb_atom_t typeDock = XCB_ATOM_NONE;
    xcb_atom_t typeDesktop = XCB_ATOM_NONE;
    xcb_atom_t state = XCB_ATOM_NONE;
    xcb_atom_t stateHidden = XCB_ATOM_NONE;
    xcb_atom_t pid = XCB_ATOM_NONE;
    xcb_atom_t name = XCB_ATOM_NONE;
    xcb_atom_t utf8String = XCB_ATOM_NONE;
};

X11DisplayServer::X11DisplayServer() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    // Off X11 the constructor stops here and leaves the connection, root and pixel format unset;
    // the public methods test isConnected() before touching them.
    if (!x11 || !x11->connection()) {
        return;
    }
    m_connection = x11->connection();
    m_application = qGuiApp;
    const xcb_setup_t* setup = xcb_get_setup(m_connection);
    // Qt opens the connection on its default screen; that screen is the whole desktop under
    // RandR.
    const xcb_screen_t* rootScreen = xcb_setup_roots_iterator(setup).data;
    m_root = rootScreen->root;
    m_rootDepth = rootScreen->root_depth;
    m_lsbFirst = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    // The pixmap format of the root's depth supplies the bits per pixel and scanline pad that
    // strideFor needs. If none matches, both keep their initial values, which prepareGrabs and
    // grab then refuse.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == m_rootDepth) {
            m_bitsPerPixel = it.data->bits_per_pixel;
            m_scanlinePad = it.data->scanline_pad;
        }
    }

    // RandR monitors (1.5) must be announced before asking for them.
    XcbReply<xcb_randr_query_version_reply_t> randr(
        xcb_randr_query_version_reply(m_connection, xcb_randr_query_version(m_connection, 1, 5), nullptr));
    // The reply is waited for so that the server has seen the version before monitors() sends
    // GetMonitors; its content is not needed.
    Q_UNUSED(randr);

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_connection, &xcb_shm_id);
    m_shmPresent = shm && shm->present;
    // m_shmUsable starts equal to m_shmPresent and drops to false for good once the server refuses
    // to attach a segment.
    m_shmUsable = m_shmPresent;
    m_segments = std::make_shared<SegmentPool>(m_connection, qGuiApp);

    // Scales are read now and again whenever a screen moves, resizes, changes DPI, appears or goes
    // away. Each connection is kept because its context is qGuiApp, not this, so only the
    // destructor can cut them.
    refreshScales();
    auto watch = [this](QScreen* screen) {
        m_screenConnections.append(
            QObject::connect(screen, &QScreen::geometryChanged, qGuiApp, [this] { refreshScales(); }));
        m_screenConnections.append(QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, qGuiApp,
                                                    [this] { refreshScales(); }));
    };
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    m_screenConnections.append(
        QObject::connect(qGuiApp, &QGuiApplication::screenAdded, qGuiApp, [this, watch](QScreen* screen) {
            watch(screen);
            refreshScales();
        }));
    m_screenConnections.append(
        QObject::connect(qGuiApp, &QGuiApplication::screenRemoved, qGuiApp, [this] { refreshScales(); }));
}

// The connections are cut first so no queued screen signal can call refreshScales on a destroyed
// object. An input grab still held is released last.
X11DisplayServer::~X11DisplayServer() {
    for (const auto& connection : std::as_const(m_screenConnections)) {
        QObject::disconnect(connection);
    }
    if (m_inputGrabbed) {
        releaseInput();
    }
}

// Both maps are built without the lock and swapped in under it, so scaleFor on another thread sees
// either the old pair or the new one. Two screens at the same origin keep the later screen's
// ratio.
void X11DisplayServer::refreshScales() {
    QHash<QString, qreal> byName;
    QHash<QPoint, qreal> byOrigin;
    for (QScreen* screen : QGuiApplication::screens()) {
        byName.insert(screen->name(), screen->devicePixelRatio());
        byOrigin.insert(screen->geometry().topLeft(), screen->devicePixelRatio());
    }
    QMutexLocker lock(&m_scaleMutex);
    m_scaleByName = std::move(byName);
    m_scaleByOrigin = std::move(byOrigin);
}

// A monitor whose name Qt does not list is matched by its top-left corner. If that also fails, the
// scale is 1.0.
qreal X11DisplayServer::scaleFor(const QString& name, const QRect& pixelGeometry) const {
    QMutexLocker lock(&m_scaleMutex);
    if (auto it = m_scaleByName.constFind(name); it != m_scaleByName.cend()) {
        return *it;
    }
    return m_scaleByOrigin.value(pixelGeometry.topLeft(), 1.0);
}

// Interned once under the mutex so two threads do not both build the set; later calls return the
// same object, which lives as long as this server.
const X11DisplayServer::Atoms& X11DisplayServer::atoms() {
    QMutexLocker lock(&m_atomsMutex);
    if (!m_atoms) {
        auto atoms = std::make_unique<Atoms>();
        atoms->clientListStacking = internAtom(m_connection, "_NET_CLIENT_LIST_STACKING");
        atoms->windowType = internAtom(m_connection, "_NET_WM_WINDOW_TYPE");
        atoms->typeDock = internAtom(m_connection, "_NET_WM_WINDOW_TYPE_DOCK");
        atoms->typeDesktop = internAtom(m_connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
        atoms->state = internAtom(m_connection, "_NET_WM_STATE");
        atoms->stateHidden = internAtom(m_connection, "_NET_WM_STATE_HIDDEN");
        atoms->pid = internAtom(m_connection, "_NET_WM_PID");
        atoms->name = internAtom(m_connection, "_NET_WM_NAME");
        atoms->utf8String = internAtom(m_connection, "UTF8_STRING");
        m_atoms = std::move(atoms);
    }
    return *m_atoms;
}

// get_active is 1, so only active monitors are listed; the id, pixel rectangle and primary flag
// come straight from RandR.
QList<DisplayServer::Monitor> X11DisplayServer::monitors(QString* error) {
    if (!isConnected()) {
        setError(error, QStringLiteral("no X11 display"));
        return {};
    }
    xcb_generic_error_t* rawError = nullptr;
    XcbReply<xcb_randr_get_monitors_reply_t> reply(xcb_randr_get_monitors_reply(
        m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), &rawError));
    // The reply and any error are both owned here, so each is freed on every return path.
    XcbReply<xcb_generic_error_t> replyError(rawError);
    if (!reply) {
        setError(error, xError("RandR GetMonitors", rawError));
        return {};
    }

    // All name requests are sent before any reply is awaited, so several monitors cost one round
    // trip instead of one each.
    struct Pending {
        Monitor monitor;
        xcb_get_atom_name_cookie_t name;
    };
    QList<Pending> pending;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* info = it.data;
        Monitor monitor;
        // The id is the monitor's RandR name atom; its readable text is fetched below.
        monitor.id = info->name;
        monitor.pixelGeometry = QRect(info->x, info->y, info->width, info->height);
        monitor.primary = info->primary != 0;
        pending.append({monitor, xcb_get_atom_name(m_connection, info->name)});
    }

    QList<Monitor> result;
    for (auto& entry : pending) {
        XcbReply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(m_connection, entry.name, nullptr));
        // A failed name lookup leaves the name empty, and scaleFor then falls back to matching the
        // monitor by origin.
        if (name) {
            entry.monitor.name = QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                   xcb_get_atom_name_name_length(name.get()));
        }
        Monitor& monitor = entry.monitor;
        monitor.scale = scaleFor(monitor.name, monitor.pixelGeometry);
        // The frame keeps the pixel origin but divides the size by the scale. For example, a
        // 3840x2160 monitor at (1920,0) with scale 2 gets a frame of 1920x1080 at (1920,0).
        monitor.frame = QRectF(QPointF(monitor.pixelGeometry.topLeft()),
                               QSizeF(monitor.pixelGeometry.size()) / monitor.scale);
        result.append(monitor);
    }
    return result;
}

// An empty RandR name never matches by name. The fallback needs the same origin and a pixel size
// equal to the screen's logical size times its ratio, e.g. 1280x720 at 1.5 gives 1920x1080.
std::optional<quint32> X11DisplayServer::monitorIDForScreen(const QScreen& screen) {
    const QList<Monitor> list = monitors();
    for (const Monitor& monitor : list) {
        if (!monitor.name.isEmpty() && monitor.name == screen.name()) {
            return monitor.id;
        }
    }
    const QRect geometry = screen.geometry();
    for (const Monitor& monitor : list) {
        if (monitor.pixelGeometry.topLeft() == geometry.topLeft() &&
            monitor.pixelGeometry.size() == (QSizeF(geometry.size()) * screen.devicePixelRatio()).toSize()) {
            return monitor.id;
        }
    }
    return std::nullopt;
}

// The root window's size, which under RandR spans every monitor; grabs are clipped to it.
QRect X11DisplayServer::rootRect() const {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
}

namespace {

// The server leaves the pad byte of depth-24 pixels at zero, while Qt takes an RGB32 pixel's top
// byte as 0xff: painting or converting the grab (stitching, markup) would carry that zero over as
// alpha and turn the picture transparent. One pass over the bytes, which the compiler vectorises:
// asking the image for its width per pixel made this 30 % of a 4K grab.
void makeOpaque(QImage& image) {
    // Rows are stepped by bytesPerLine because the scanline pad can make a row longer than width
    // times 4; this is called only for 32-bit pixels.
    const int width = image.width();
    const int height = image.height();
    const qsizetype stride = image.bytesPerLine();
    uchar* bits = image.bits();
    for (int y = 0; y < height; ++y) {
        auto* pixels = reinterpret_cast<quint32*>(bits + y * stride);
        for (int x = 0; x < width; ++x) {
            pixels[x] |= 0xff000000u;
        }
    }
}

} // namespace

QImage X11DisplayServer::grab(const QRect& pixelRect, QString* error) {
    if (!isConnected()) {
        setError(error, QStringLiteral("no X11 display"));
        return {};
    }
    // GetImage fails as a whole (BadMatch) when any part lies outside the root window.
    const QRect rect = pixelRect.normalized().intersected(rootRect());
    if (rect.isEmpty()) {
        setError(error, QStringLiteral("the rectangle lies outside the screen"));
        return {};
    }
    // Only LSB-first byte order with 32-bit pixels at depth 24 or 32, or 16-bit pixels at depth
    // 16, map onto the formats imageFormat picks. Anything else is refused before any request is
    // sent.
    if (!m_lsbFirst || !((m_bitsPerPixel == 32 && (m_rootDepth == 24 || m_rootDepth == 32)) ||
                         (m_bitsPerPixel == 16 && m_rootDepth == 16))) {
        setError(error, QStringLiteral("unsupported screen pixel format (depth %1, %2 bits per pixel)")
                            .arg(m_rootDepth)
                            .arg(m_bitsPerPixel));
        return {};
    }
    // A null image from shared memory (no segment, refused attach or X error) falls back to
    // GetImage. If that fallback succeeds, error may still hold the shared-memory failure's text.
    QImage image;
    if (m_shmUsable) {
        image = grabShared(rect, error);
    }
    if (image.isNull()) {
        image = grabPlain(rect, error);
    }
    // Only depth 24 in 32-bit pixels has the zero pad byte; depth 32 carries its own alpha and
    // 16-bit pixels have no top byte.
    if (!image.isNull() && m_rootDepth == 24 && m_bitsPerPixel == 32) {
        makeOpaque(image);
    }
    return image;
}

namespace {

// The choice follows the checks in grab: 16 bits per pixel, 32 bits at depth 32 with alpha, or 32
// bits at depth 24 without.
QImage::Format imageFormat(int depth, int bitsPerPixel) {
    if (bitsPerPixel == 16) {
        return QImage::Format_RGB16;
    }
    // Depth 24 arrives as BGRX without padding; the X byte is undefined, which RGB32 ignores.
    return depth == 32 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

} // namespace

// Shared-memory segments the server writes grabs into. A grab's image is the segment itself (no
// copy); when the image goes, the segment returns here for the next grab. Reuse is the point:
// a fresh segment per grab made the server map it anew and every page fault in again, ~55 ms
// instead of ~4 ms for 1920x1080 on the test machine.
class X11DisplayServer::SegmentPool : public std::enable_shared_from_this<SegmentPool> {
public:
    // memory is this process's attachment and id is the server's name for the same segment; inUse
    // marks a segment lent to an image or held by prepareGrabs.
    struct Segment {
        void* memory = nullptr;
        size_t size = 0;
        xcb_shm_seg_t id = 0;
        bool inUse = false;
    };

    SegmentPool(xcb_connection_t* connection, QObject* application)
        : m_connection(connection)
        , m_application(application) {}
    // Frees every segment, in use or not. Each lease holds a shared_ptr to the pool, so this runs
    // only after every image from it is gone.
    ~SegmentPool() {
        for (auto& segment : m_segments) {
            destroy(*segment);
        }
    }

    // A free segment of at least size bytes, marked in use. Null with *error set on failure;
    // *refused tells that the server cannot attach our memory at all.
    Segment* acquire(size_t size, QString* error, bool* refused) {
        QMutexLocker lock(&m_mutex);
        // Best fit takes the smallest free segment large enough for the request, so a small grab
        // leaves the big segments free. For example, with 8 MB and 32 MB free, a 2 MB request
        // takes the 8 MB one.
        Segment* best = nullptr;
        for (auto& segment : m_segments) {
            if (!segment->inUse && segment->size >= size && (!best || segment->size < best->size)) {
                best = segment.get();
            }
        }
        if (best) {
            best->inUse = true;
            return best;
        }
        // Nothing fits, so a new segment of exactly size bytes is made, still under the lock. It
        // is marked in use before trimIdle, so it can never be the one trimmed.
        auto segment = create(size, error, refused);
        if (!segment) {
            return nullptr;
        }
        segment->inUse = true;
        m_segments.push_back(std::move(segment));
        trimIdle();
        return m_segments.back().get();
    }

    // This also runs from an image's cleanup, on whichever thread drops the last copy, hence the
    // lock. The trim here is what frees segments beyond the idle quota.
    void giveBack(Segment* segment) {
        QMutexLocker lock(&m_mutex);
        segment->inUse = false;
        trimIdle();
    }

    // How many free segments stay for the next grabs; the rest is given back as soon as it is
    // free. Images that outlive a capture (the clipboard's, the editor's) never share a segment,
    // so one per monitor is what the grabs of a capture need.
    void keepIdle(qsizetype count)
    {
        QMutexLocker lock(&m_mutex);
        m_maxIdle = count;
        trimIdle();
    }

    // The image a segment holds; returning the image's last copy gives the segment back.
    QImage image(Segment* segment, int width, int height, qsizetype stride, QImage::Format format) {
        struct Lease {
            std::shared_ptr<SegmentPool> pool;
            Segment* segment;
        };
        // The lease keeps the pool alive through shared_from_this, so the pool must be owned by a
        // shared_ptr, as the constructor's make_shared ensures.
        auto* lease = new Lease{shared_from_this(), segment};
        // The image wraps the segment's memory without copying, and the cleanup runs once, when
        // its last copy is destroyed.
        return QImage(
            static_cast<uchar*>(segment->memory), width, height, stride, format,
            [](void* info) {
                auto* done = static_cast<Lease*>(info);
                done->pool->giveBack(done->segment);
                delete done;
            },
            lease);
    }

private:
    std::unique_ptr<Segment> create(size_t size, QString* error, bool* refused) {
        // Owner-only: nobody else on this machine may read the screen through our segment.
        const int shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shmid < 0) {
            setError(error, QStringLiteral("shared memory segment of %1 bytes refused").arg(size));
            return nullptr;
        }
        // With a null address the kernel chooses where to map; failure is signalled by (void*)-1,
        // not null.
        void* memory = shmat(shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            shmctl(shmid, IPC_RMID, nullptr);
            setError(error, QStringLiteral("shared memory segment could not be mapped"));
            return nullptr;
        }
        // xcb_request_check waits for the server's answer, so a refused attach shows up here
        // rather than at the first GetImage.
        const xcb_shm_seg_t id = xcb_generate_id(m_connection);
        XcbReply<xcb_generic_error_t> attachError(
            xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, id, shmid, 0)));
        // Marked for removal now: the kernel frees it once we and the server have let go, even
        // if this process dies.
        shmctl(shmid, IPC_RMID, nullptr);
        if (attachError) {
            // Only an attach error sets *refused. Failures of shmget or shmat leave it alone, so
            // the caller keeps trying shared memory next time.
            shmdt(memory);
            *refused = true;
            setError(error, xError("MIT-SHM Attach", attachError.get()));
            return nullptr;
        }
        auto segment = std::make_unique<Segment>();
        segment->memory = memory;
        segment->size = size;
        segment->id = id;
        return segment;
    }

    void destroy(Segment& segment) {
        // Without the application the connection is gone and the server has dropped its side.
        if (m_application) {
            xcb_shm_detach(m_connection, segment.id);
            xcb_flush(m_connection);
        }
        // shmdt always runs: dropping this process's own mapping does not depend on the server.
        shmdt(segment.memory);
    }

    // Frees idle segments beyond the ones kept, smallest first: a tiny grab (a pixel probe, a
    // scroll frame) must not push out the segment a full-screen grab needs.
    void trimIdle() {
        // Each pass counts the free segments and removes the smallest, until no more than
        // m_maxIdle stay free. For example, with a quota of 2 and 1, 8 and 32 MB free, the 1 MB
        // segment goes. Callers hold m_mutex.
        for (;;) {
            qsizetype idle = 0;
            auto smallest = m_segments.end();
            for (auto it = m_segments.begin(); it != m_segments.end(); ++it) {
                if (!(*it)->inUse) {
                    ++idle;
                    if (smallest == m_segments.end() || (*it)->size < (*smallest)->size) {
                        smallest = it;
                    }
                }
            }
            if (idle <= m_maxIdle) {
                return;
            }
            destroy(**smallest);
            m_segments.erase(smallest);
        }
    }

    // Guards m_segments, every inUse flag and m_maxIdle; each public method locks it, and the
    // private ones run with it held.
    QMutex m_mutex;
    // Until prepareGrabs says how many monitors there are: enough for a typical desk of two.
    qsizetype m_maxIdle = 2;
    xcb_connection_t* m_connection;
    QPointer<QObject> m_application;
    std::vector<std::unique_ptr<Segment>> m_segments;
};

// Rounds a row's bits up to the scanline pad, then converts to bytes. For example, width 1001 at
// 16 bits with a pad of 32 gives 16016 bits, rounded up to 16032, which is 2004 bytes.
qsizetype X11DisplayServer::strideFor(int width) const
{
    return ((qsizetype(width) * m_bitsPerPixel + m_scanlinePad - 1) / m_scanlinePad) * (m_scanlinePad / 8);
}

void X11DisplayServer::prepareGrabs()
{
    if (!isConnected() || !m_shmUsable || m_bitsPerPixel == 0) {
        return;
    }
    // A segment per monitor, each large enough to grab the whole monitor: the first grab then
    // does not wait for one to be made. Its pages are left untouched until a grab needs them:
    // faulted in at start they were a screenful of memory (8 MB at 1080p, 32 MB at 4K) that an
    // idle app held for nothing.
    const QList<Monitor> list = monitors();
    QList<SegmentPool::Segment*> prepared;
    for (const Monitor& monitor : list) {
        const QRect rect = monitor.pixelGeometry.intersected(rootRect());
        // Clipped to the root, so the size equals what a later full-monitor grab will ask for and
        // that grab's best fit finds this segment.
        const size_t size = size_t(strideFor(rect.width())) * size_t(rect.height());
        bool refused = false;
        // A null error makes failures here silent; a later grab reports its own.
        SegmentPool::Segment* segment = m_segments->acquire(size, nullptr, &refused);
        if (!segment) {
            if (refused) {
                m_shmUsable = false;
            }
            // The first failure stops further preparing, but the segments already made are still
            // kept.
            break;
        }
        prepared.append(segment);
    }
    // The quota is the number of segments made, at least 1. It is set before they are given back
    // so that trimIdle, running on each give-back, leaves them all in the pool.
    m_segments->keepIdle(std::max<qsizetype>(prepared.size(), 1));
    for (SegmentPool::Segment* segment : std::as_const(prepared)) {
        m_segments->giveBack(segment);
    }
}

QImage X11DisplayServer::grabShared(const QRect& rect, QString* error) {
    const qsizetype stride = strideFor(rect.width());
    const size_t size = size_t(stride) * size_t(rect.height());
    bool refused = false;
    SegmentPool::Segment* segment = m_segments->acquire(size, error, &refused);
    if (!segment) {
        if (refused) {
            // A remote server cannot see our memory; GetImage it is from now on.
            m_shmUsable = false;
        }
        return {};
    }
    xcb_generic_error_t* rawError = nullptr;
    // The plane mask ~0 asks for every bit plane; the server writes the pixels in Z format into
    // the segment at offset 0.
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        m_connection,
        xcb_shm_get_image(m_connection, m_root, static_cast<int16_t>(rect.x()),
                          static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                          static_cast<uint16_t>(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment->id,
                          0),
        &rawError));
    XcbReply<xcb_generic_error_t> getError(rawError);
    if (!reply) {
        // On an X error the segment goes straight back to the pool, so a failed grab does not keep
        // one out.
        m_segments->giveBack(segment);
        setError(error, xError("MIT-SHM GetImage", rawError));
        return {};
    }
    // The segment stays in use until the image's last copy is gone, so grabs that are held onto
    // keep their segments out of the pool.
    return m_segments->image(segment, rect.width(), rect.height(), stride,
                             imageFormat(m_rootDepth, m_bitsPerPixel));
}

QImage X11DisplayServer::grabPlain(const QRect& rect, QString* error) {
    xcb_generic_error_t* rawError = nullptr;
    // The reply is kept as a raw pointer because on success its ownership passes to the image
    // below.
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        m_connection,
        xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, static_cast<int16_t>(rect.x()),
                      static_cast<int16_t>(rect.y()), static_cast<uint16_t>(rect.width()),
                      static_cast<uint16_t>(rect.height()), ~0u),
        &rawError);
    XcbReply<xcb_generic_error_t> getError(rawError);
    if (!reply) {
        setError(error, xError("GetImage", rawError));
        return {};
    }
    const qsizetype stride = strideFor(rect.width());
    // A reply shorter than stride times height is freed and refused, so the image never reads past
    // its end.
    if (xcb_get_image_data_length(reply) < stride * rect.height()) {
        std::free(reply);
        setError(error, QStringLiteral("GetImage: short reply"));
        return {};
    }
    // The reply is the pixel buffer: the image frees it when the last copy goes.
    return QImage(
        xcb_get_image_data(reply), rect.width(), rect.height(), stride,
        imageFormat(m_rootDepth, m_bitsPerPixel), [](void* data) { std::free(data); }, reply);
}

std::optional<QList<DisplayServer::Window>> X11DisplayServer::windowsFrontToBack() {
    if (!isConnected()) {
        return std::nullopt;
    }
    const Atoms& a = atoms();

    // The window manager's stacking list, bottom to top; without an EWMH window manager the
    // root's children are the top-level windows, also bottom to top.
    QList<xcb_window_t> stacking;
    bool managed = false;
    {
        // Asks for up to 65536 32-bit values; the list counts only when its type is WINDOW and its
        // format is 32.
        XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, m_root, a.clientListStacking, XCB_ATOM_WINDOW, 0, 1 << 16),
            nullptr));
        if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
            const int count = xcb_get_property_value_length(reply.get()) / 4;
            for (int i = 0; i < count; ++i) {
                stacking.append(ids[i]);
            }
            managed = true;
        }
    }
    if (!managed) {
        XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            stacking.append(children[i]);
        }
    }

    QList<Window> result;
    // Walking the bottom-to-top list backwards gives front to back.
    for (auto it = stacking.crbegin(); it != stacking.crend(); ++it) {
        const xcb_window_t client = *it;
        const QList<xcb_atom_t> types = atomList(m_connection, client, a.windowType);
        // Docks and desktop backgrounds are left out, as are windows whose state includes hidden.
        if (types.contains(a.typeDock) || types.contains(a.typeDesktop)) {
            continue;
        }
        if (atomList(m_connection, client, a.state).contains(a.stateHidden)) {
            continue;
        }

        // The frame the window manager put around the client is the root's child above it.
        xcb_window_t frame = client;
        // Climbs at most 16 parents to the root's child, since a reparenting window manager puts
        // the client inside a frame whose geometry is what shows on screen. A failed query, such
        // as for a window already gone, drops the window.
        for (int depth = 0; depth < 16; ++depth) {
            XcbReply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, frame), nullptr));
            if (!tree) {
                frame = XCB_WINDOW_NONE;
                break;
            }
            if (tree->parent == m_root || tree->parent == XCB_WINDOW_NONE) {
                break;
            }
            frame = tree->parent;
        }
        if (frame == XCB_WINDOW_NONE) {
            continue;
        }
        XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, frame), nullptr));
        // Only viewable windows that can be drawn count. Without a window manager,
        // override-redirect windows are also skipped.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
            attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY ||
            (!managed && attributes->override_redirect)) {
            continue;
        }
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, frame), nullptr));
        if (!geometry) {
            continue;
        }

        Window window;
        window.id = client;
        // x and y are relative to the frame's parent, normally the root after the climb. The
        // border is added on both sides, so 800x600 with a border of 1 gives 802x602.
        window.frame = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                             geometry->height + 2 * geometry->border_width);
        XcbReply<xcb_get_property_reply_t> pid(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, client, a.pid, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        // The pid is read only when the property holds at least one 32-bit value; otherwise the
        // window keeps its default pid.
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
            window.pid = *static_cast<const uint32_t*>(xcb_get_property_value(pid.get()));
        }
        XcbReply<xcb_get_property_reply_t> title(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, client, a.name, a.utf8String, 0, 256), nullptr));
        if (title && title->format == 8) {
            window.title = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(title.get())),
                                             xcb_get_property_value_length(title.get()));
        }
        result.append(window);
    }
    return result;
}

bool X11DisplayServer::grabInput(quintptr window) {
    if (!isConnected() || window == 0) {
        return false;
    }
    // Another client's grab (a shortcut still held, a menu closing) usually ends within a few
    // milliseconds; try briefly before giving up.
    bool pointer = false;
    bool keyboard = false;
    // Up to 10 tries, 10 ms apart, about 90 ms of waiting in all; each try asks only for what is
    // not yet held.
    for (int attempt = 0; attempt < 10 && !(pointer && keyboard); ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!pointer) {
            // owner_events is 1, so events over this application's own windows are reported to
            // them as usual.
            XcbReply<xcb_grab_pointer_reply_t> reply(xcb_grab_pointer_reply(
                m_connection,
                xcb_grab_pointer(m_connection, 1, xcb_window_t(window),
                                 XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                     XCB_EVENT_MASK_POINTER_MOTION,
                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE,
                                 XCB_CURRENT_TIME),
                nullptr));
            pointer = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        }
        if (!keyboard) {
            XcbReply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
                m_connection,
                xcb_grab_keyboard(m_connection, 1, xcb_window_t(window), XCB_CURRENT_TIME,
                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
                nullptr));
            keyboard = reply && reply->status == XCB_GRAB_STATUS_SUCCESS;
        }
    }
    m_inputGrabbed = pointer || keyboard;
    // All or nothing: if only one of the two was taken, it is released, so a failed call leaves
    // nothing grabbed.
    if (!(pointer && keyboard)) {
        releaseInput();
        return false;
    }
    return true;
}

void X11DisplayServer::releaseInput() {
    if (!isConnected()) {
        return;
    }
    // Ungrabbing what is not held does nothing in X, so both requests go out regardless; the flush
    // sends them at once.
    xcb_ungrab_pointer(m_connection, XCB_CURRENT_TIME);
    xcb_ungrab_keyboard(m_connection, XCB_CURRENT_TIME);
    xcb_flush(m_connection);
    m_inputGrabbed = false;
}

bool X11DisplayServer::canAnotherClientGrabInput(const QString& display) {
    const QByteArray name = display.toLocal8Bit();
    // A separate connection tests the grab as another client would see it, apart from any grab
    // held on Qt's connection. An empty display name means the one in DISPLAY.
    xcb_connection_t* connection = xcb_connect(display.isEmpty() ? nullptr : name.constData(), nullptr);
    // xcb_connect returns a connection object even when it fails, so it must be disconnected
    // either way.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    XcbReply<xcb_grab_keyboard_reply_t> keyboard(xcb_grab_keyboard_reply(
        connection,
        xcb_grab_keyboard(connection, 0, root, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
        nullptr));
    XcbReply<xcb_grab_pointer_reply_t> pointer(xcb_grab_pointer_reply(
        connection,
        xcb_grab_pointer(connection, 0, root, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_WINDOW_NONE, XCB_CURSOR_NONE, XCB_CURRENT_TIME),
        nullptr));
    // Both grabs on the root must succeed; each is released and the connection closed before the
    // result returns.
    const bool ok = keyboard && keyboard->status == XCB_GRAB_STATUS_SUCCESS && pointer &&
                    pointer->status == XCB_GRAB_STATUS_SUCCESS;
    xcb_ungrab_keyboard(connection, XCB_CURRENT_TIME);
    xcb_ungrab_pointer(connection, XCB_CURRENT_TIME);
    xcb_flush(connection);
    xcb_disconnect(connection);
    return ok;
}

bool X11DisplayServer::canConnect()
{
    // An unset or empty DISPLAY ends here without a connection attempt; otherwise a throwaway
    // connection tells whether the server accepts this client.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}
