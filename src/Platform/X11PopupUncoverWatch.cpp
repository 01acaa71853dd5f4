#include "Platform/X11PopupUncoverWatch.h"

#include "Platform/PlatformLog.h"
#include "Platform/XcbReply.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <memory>

namespace {

// A desktop has a few hundred windows at most; a tree larger than this is not walked further.
constexpr int kMaxWindows = 4000;

xcb_connection_t* applicationConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Waits until the X server has handled everything the application's own connection sent so far
// (the popup's creation, its unmapping), so requests of this connection about those windows find
// them as they now are.
void syncWithApplication()
{
    if (xcb_connection_t* connection = applicationConnection()) {
        XcbReply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
}

void selectEvents(xcb_connection_t* connection, xcb_window_t window, uint32_t mask)
{
    xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &mask);
}

} // namespace

X11PopupUncoverWatch::X11PopupUncoverWatch(QObject* parent)
    : PopupUncoverWatch(parent)
{
    m_limit.setSingleShot(true);
    QObject::connect(&m_limit, &QTimer::timeout, this, [this] { finish(Outcome::limitReached); });
}

X11PopupUncoverWatch::~X11PopupUncoverWatch()
{
    delete m_notifier;
    if (m_connection) {
        xcb_disconnect(m_connection);
    }
}

bool X11PopupUncoverWatch::openConnection()
{
    if (m_connection) {
        return m_damageEvent != 0 && xcb_connection_has_error(m_connection) == 0;
    }
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        PlatformLog::warn(QStringLiteral("[PopupUncoverWatch] no connection to the X server"));
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screens.rem; ++i) {
        xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        return false;
    }
    m_root = screens.data->root;
    const xcb_query_extension_reply_t* damage = xcb_get_extension_data(m_connection, &xcb_damage_id);
    XcbReply<xcb_damage_query_version_reply_t> version(
        damage && damage->present ? xcb_damage_query_version_reply(
                                        m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr)
                                  : nullptr);
    if (!version) {
        PlatformLog::warn(QStringLiteral("[PopupUncoverWatch] the X server reports no damage"));
        return false;
    }
    m_damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    QObject::connect(m_notifier, &QSocketNotifier::activated, this, &X11PopupUncoverWatch::readEvents);
    return true;
}

void X11PopupUncoverWatch::watch(quintptr popupWindow)
{
    if (m_then) {
        // A command still waiting for the last popup goes ahead rather than wait for this one.
        finish(Outcome::limitReached);
    }
    release();
    m_phase = Phase::idle;
    if (!popupWindow || !openConnection()) {
        return;
    }
    // The popup was just made on the application's connection: the server must know it first.
    syncWithApplication();
    m_popup = xcb_window_t(popupWindow);
    m_phase = Phase::waitingForMap;
    selectEvents(m_connection, m_popup, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    // Asked after the selection, so a map in between is seen one way or the other.
    XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, m_popup), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
        m_phase = Phase::shown;
        survey();
    }
    xcb_flush(m_connection);
}

bool X11PopupUncoverWatch::afterUncovered(std::chrono::milliseconds limit, std::function<void(Outcome)> then)
{
    if (m_phase != Phase::shown || m_then) {
        return false;
    }
    m_then = std::move(then);
    m_limit.start(limit);
    // The popup's unmapping may still sit in the application's buffer.
    if (xcb_connection_t* connection = applicationConnection()) {
        xcb_flush(connection);
    }
    return true;
}

void X11PopupUncoverWatch::survey()
{
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_popup), nullptr));
    XcbReply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        m_connection, xcb_translate_coordinates(m_connection, m_popup, m_root, 0, 0), nullptr));
    if (!geometry || !origin) {
        return;
    }
    m_popupRect = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);

    // The root and, level by level, every viewable window under the popup. The answers of a level
    // are asked for together: one round trip per level, not per window.
    struct Node {
        xcb_window_t window;
        QPoint origin;
    };
    QList<Node> level{{m_root, QPoint()}};
    if (!m_watched.contains(m_root)) {
        XcbReply<xcb_get_window_attributes_reply_t> root(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, m_root), nullptr));
        m_watched.insert(m_root, {QRect(), root && (root->all_event_masks & XCB_EVENT_MASK_EXPOSURE)});
        selectEvents(m_connection, m_root, XCB_EVENT_MASK_EXPOSURE);
    }
    while (!level.isEmpty() && m_watched.size() < kMaxWindows) {
        QList<xcb_query_tree_cookie_t> trees;
        for (const Node& node : level) {
            trees.append(xcb_query_tree(m_connection, node.window));
        }
        struct Child {
            xcb_window_t window;
            QPoint parentOrigin;
            xcb_get_window_attributes_cookie_t attributes;
            xcb_get_geometry_cookie_t geometry;
        };
        QList<Child> children;
        for (qsizetype i = 0; i < trees.size(); ++i) {
            XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(m_connection, trees.at(i), nullptr));
            if (!tree) {
                continue;
            }
            const xcb_window_t* ids = xcb_query_tree_children(tree.get());
            for (int c = 0; c < xcb_query_tree_children_length(tree.get()); ++c) {
                if (ids[c] != m_popup) {
                    children.append({ids[c], level.at(i).origin,
                                     xcb_get_window_attributes(m_connection, ids[c]),
                                     xcb_get_geometry(m_connection, ids[c])});
                }
            }
        }
        QList<Node> next;
        for (const Child& child : children) {
            XcbReply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(m_connection, child.attributes, nullptr));
            XcbReply<xcb_get_geometry_reply_t> frame(
                xcb_get_geometry_reply(m_connection, child.geometry, nullptr));
            if (!attributes || !frame || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
                attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
                continue;
            }
            const QPoint childOrigin =
                child.parentOrigin + QPoint(frame->x + frame->border_width, frame->y + frame->border_width);
            const QRect interior(childOrigin, QSize(frame->width, frame->height));
            if (!interior.intersects(m_popupRect)) {
                continue;
            }
            if (!m_watched.contains(child.window)) {
                // Read before this connection's own selection joins the others'.
                const bool ownerRepaints = attributes->all_event_masks & XCB_EVENT_MASK_EXPOSURE;
                m_watched.insert(child.window, {interior, ownerRepaints});
                selectEvents(m_connection, child.window, XCB_EVENT_MASK_EXPOSURE);
            }
            next.append({child.window, childOrigin});
        }
        level = next;
    }
    if (!m_damage) {
        m_damage = xcb_generate_id(m_connection);
        xcb_damage_create(m_connection, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    }
    xcb_flush(m_connection);
}

void X11PopupUncoverWatch::readEvents()
{
    if (!m_connection) {
        return;
    }
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(m_connection)}) {
        handle(event.get());
    }
    if (m_syncSequence) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(m_connection, *m_syncSequence, &reply, &error)) {
            std::free(reply);
            std::free(error);
            m_syncSequence.reset();
            if (m_exposuresComplete) {
                ++m_settleRounds;
            }
            m_exposuresComplete = true;
        }
    }
    if (xcb_connection_has_error(m_connection)) {
        PlatformLog::warn(QStringLiteral("[PopupUncoverWatch] lost the connection to the X server"));
        m_notifier->setEnabled(false);
        finish(Outcome::limitReached);
        return;
    }
    finishIfRepainted();
}

void X11PopupUncoverWatch::handle(const void* generic)
{
    const auto* event = static_cast<const xcb_generic_event_t*>(generic);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAP_NOTIFY) {
        const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (mapped->window == m_popup && m_phase == Phase::waitingForMap) {
            m_phase = Phase::shown;
            survey();
        }
    } else if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configured = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
        if (configured->window == m_popup && m_phase == Phase::shown) {
            survey();
        }
    } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
        // Both events start with the event window and the window, in the same places.
        const auto* gone = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (gone->window != m_popup || (m_phase != Phase::shown && m_phase != Phase::waitingForMap)) {
            return;
        }
        if (!m_then) {
            // Closed without a command that looks at the screen.
            release();
            m_phase = Phase::idle;
            return;
        }
        m_phase = Phase::uncovered;
        // Everything the unmapping caused is on its way before the answer to this.
        sync();
    } else if (type == XCB_EXPOSE) {
        const auto* exposed = reinterpret_cast<const xcb_expose_event_t*>(event);
        const auto watched = m_watched.constFind(exposed->window);
        if (m_phase != Phase::uncovered || watched == m_watched.constEnd() || !watched->ownerRepaints) {
            return;
        }
        // The server painted the background before it sent this: only painting after it counts.
        m_exposed[exposed->window] += QRect(exposed->x, exposed->y, exposed->width, exposed->height)
                                          .translated(watched->frame.topLeft());
        m_painted.remove(exposed->window);
    } else if (type == m_damageEvent) {
        const auto* damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
        if (m_phase != Phase::uncovered) {
            return;
        }
        const QRect area(damage->area.x, damage->area.y, damage->area.width, damage->area.height);
        m_damageSinceSync = m_damageSinceSync || area.intersects(m_popupRect);
        for (auto it = m_exposed.constBegin(); it != m_exposed.constEnd(); ++it) {
            if (it.value().intersects(area)) {
                m_painted.insert(it.key());
            }
        }
    }
}

void X11PopupUncoverWatch::sync()
{
    m_damageSinceSync = false;
    m_syncSequence = xcb_get_input_focus(m_connection).sequence;
    xcb_flush(m_connection);
}

void X11PopupUncoverWatch::finishIfRepainted()
{
    if (m_phase != Phase::uncovered || !m_exposuresComplete || m_syncSequence) {
        return;
    }
    for (auto it = m_exposed.constBegin(); it != m_exposed.constEnd(); ++it) {
        if (!m_painted.contains(it.key())) {
            return;
        }
    }
    // A program may paint in more than one go. One more round trip lets the server handle what
    // it has already been sent; painting in the area during it means more may come. Something
    // that keeps painting there (a video) is not waited for beyond a few rounds.
    constexpr int kMaxSettleRounds = 4;
    if (m_settleRounds == 0 || (m_damageSinceSync && m_settleRounds < kMaxSettleRounds)) {
        sync();
        return;
    }
    finish(Outcome::repainted);
}

void X11PopupUncoverWatch::finish(Outcome outcome)
{
    m_limit.stop();
    release();
    m_phase = Phase::idle;
    if (std::function<void(Outcome)> then = std::exchange(m_then, {})) {
        then(outcome);
    }
}

void X11PopupUncoverWatch::release()
{
    if (m_connection && !xcb_connection_has_error(m_connection)) {
        // A window gone meanwhile answers with an error event, which is read and dropped.
        for (auto it = m_watched.constBegin(); it != m_watched.constEnd(); ++it) {
            selectEvents(m_connection, it.key(), XCB_NONE);
        }
        if (m_popup) {
            selectEvents(m_connection, m_popup, XCB_NONE);
        }
        if (m_damage) {
            xcb_damage_destroy(m_connection, m_damage);
        }
        xcb_flush(m_connection);
    }
    m_damage = 0;
    m_popup = 0;
    m_popupRect = QRect();
    m_watched.clear();
    m_exposed.clear();
    m_painted.clear();
    m_syncSequence.reset();
    m_exposuresComplete = false;
    m_damageSinceSync = false;
    m_settleRounds = 0;
}
