#pragma once

#include <QtGlobal>

struct xcb_connection_t;

// Another program on the test display holding one key combination through a connection of its
// own, for as long as the object lives. Modifiers are X masks (Shift 1, Control 4, Mod1 8,
// Mod4 64).
class X11KeyGrab {
public:
    X11KeyGrab(quint32 keysym, quint16 modifiers);
    ~X11KeyGrab();
    X11KeyGrab(const X11KeyGrab&) = delete;
    X11KeyGrab& operator=(const X11KeyGrab&) = delete;

    // False when someone else (the app) already held the combination.
    bool grabbed() const { return m_grabbed; }

    // Whether the combination is free: held by nobody, so a grab of it would succeed now.
    static bool isFree(quint32 keysym, quint16 modifiers);

private:
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    quint8 m_keycode = 0;
    quint16 m_modifiers = 0;
    bool m_grabbed = false;
};
