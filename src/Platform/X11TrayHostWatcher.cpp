/*
 * Emits hostChanged when ownership of the system tray selection of the current screen changes,
 * using XFixes selection notifications on Qt's connection. The constructor queries the XFixes
 * version, interns the selection atom, asks for owner-change, window-destroy and client-close
 * events on the root, and installs itself as a native event filter. m_selection stays zero when
 * any of these steps fails, and the filter, the destructor and isWatching all read that as not
 * watching.
 */
#include "Platform/X11TrayHostWatcher.h"

#include "Platform/XcbReply.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>

namespace {

// The screen part of DISPLAY (":0.1" is screen 1); the tray selection is per screen.
int screenNumber()
{
    // ":0.1" gives 1; ":0" has no dot and an unset DISPLAY has no colon, and both give 0, as does
    // a screen part that is not a number.
    const QString display = qEnvironmentVariable("DISPLAY");
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    const qsizetype dot = display.indexOf(QLatin1Char('.'), colon + 1);
    return colon >= 0 && dot > colon ? display.mid(dot + 1).toInt() : 0;
}

} // namespace

X11TrayHostWatcher::X11TrayHostWatcher(QObject* parent)
    : QObject(parent)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return;
    }
    m_connection = x11->connection();
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present) {
        return;
    }
    // XFixes wants its version query before other requests; the reply is only checked for being
    // there.
    XcbReply<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
        m_connection,
        xcb_xfixes_query_version(m_connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION), nullptr));
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber());
    // only_if_exists is 0, so the atom is created when no tray has claimed it yet, and the watch
    // works before the first panel starts.
    XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.constData()),
        nullptr));
    if (!version || !atom) {
        return;
    }
    m_selection = atom->atom;
    // Extension events are numbered from first_event; the filter compares the masked response type
    // with this sum.
    m_selectionNotifyEvent = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    xcb_xfixes_select_selection_input(m_connection, root, m_selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(m_connection);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11TrayHostWatcher::~X11TrayHostWatcher()
{
    // The filter is only installed once m_selection is set, so only then is there one to remove.
    if (m_selection != 0 && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool X11TrayHostWatcher::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_selection == 0 || eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Drops the sent-event bit before comparing.
    if ((event->response_type & ~0x80) != m_selectionNotifyEvent) {
        return false;
    }
    const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
    if (notify->selection == m_selection) {
        // present is true only for a new owner that is a real window; a destroyed owner window, a
        // closed owner client or a cleared owner all report false.
        Q_EMIT hostChanged(notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
                           notify->owner != XCB_NONE);
    }
    // Qt may select the same events for its own use: never swallow them.
    return false;
}
