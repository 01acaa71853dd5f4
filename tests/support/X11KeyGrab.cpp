/*
 * Grabs one key combination on the root window through a separate xcb connection, so the X server
 * decides whether another client already holds it. The destructor releases the grab and closes the
 * connection.
 */
#include "support/X11KeyGrab.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

X11KeyGrab::X11KeyGrab(quint32 keysym, quint16 modifiers)
    : m_connection(xcb_connect(nullptr, nullptr))
    , m_modifiers(modifiers)
{
    if (xcb_connection_has_error(m_connection)) {
        return;
    }
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
    // Only the first keycode bound to the keysym is tried; with none, m_keycode stays 0 and no
    // grab is made.
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        m_keycode = codes[0];
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    if (m_keycode == 0) {
        return;
    }
    xcb_generic_error_t* error =
        xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 1, m_root, m_modifiers, m_keycode,
                                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    // The checked request waits for the server's answer, so an error here means the grab was
    // refused.
    m_grabbed = !error;
    std::free(error);
}

X11KeyGrab::~X11KeyGrab()
{
    if (m_grabbed) {
        xcb_ungrab_key(m_connection, m_keycode, m_root, m_modifiers);
        xcb_flush(m_connection);
    }
    xcb_disconnect(m_connection);
}

bool X11KeyGrab::isFree(quint32 keysym, quint16 modifiers)
{
    return X11KeyGrab(keysym, modifiers).grabbed();
}
