// Global shortcuts against a real X server: a combination another client already grabbed is
// reported as in use, and the rest still fire when their keys come up.
#include "Models/GlobalShortcut.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PlatformLog.h"
#include "Platform/X11GlobalShortcutRegistrar.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>

namespace {

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

// Another program on the display that holds Meta+Shift+1 through its own connection.
class OtherClientGrab {
public:
    OtherClientGrab()
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        if (xcb_connection_has_error(m_connection)) {
            return;
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
        if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, '1')) {
            m_keycode = codes[0];
            std::free(codes);
        }
        xcb_key_symbols_free(symbols);
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, m_root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT,
                                               m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        m_grabbed = m_keycode != 0 && !error;
        std::free(error);
    }
    ~OtherClientGrab()
    {
        if (m_grabbed) {
            xcb_ungrab_key(m_connection, m_keycode, m_root, XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT);
            xcb_flush(m_connection);
        }
        xcb_disconnect(m_connection);
    }
    OtherClientGrab(const OtherClientGrab&) = delete;
    OtherClientGrab& operator=(const OtherClientGrab&) = delete;

    bool grabbed() const { return m_grabbed; }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_keycode_t m_keycode = 0;
    bool m_grabbed = false;
};

TEST(X11GlobalShortcutRegistrarScreenTest, AKeyHeldByAnotherProgramIsReportedAndTheOthersStillFire)
{
    OtherClientGrab other;
    ASSERT_TRUE(other.grabbed());

    QStringList warnings;
    const PlatformLog::Sink previous =
        PlatformLog::setSink([&](const QString& message) { warnings << message; });

    MemorySettingsStore defaults;
    QHash<QString, int> fired;
    {
        X11GlobalShortcutRegistrar registrar(defaults);
        for (const GlobalShortcut& shortcut : GlobalShortcut::all()) {
            const QString name = shortcut.name;
            registrar.registerKeyUp(name, shortcut.defaultKeys, [&fired, name] { ++fired[name]; });
        }

        EXPECT_TRUE(registrar.isInUse(QStringLiteral("captureMain")));
        EXPECT_FALSE(registrar.isInUse(QStringLiteral("recordRegion")));
        EXPECT_FALSE(registrar.isInUse(QStringLiteral("recordFullscreen")));
        ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
        EXPECT_TRUE(warnings.first().contains(QStringLiteral("captureMain")));
        EXPECT_TRUE(warnings.first().contains(QStringLiteral("is already in use by another program")));

        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return fired.value(QStringLiteral("recordRegion")) == 1; }, 5000));
        xdotool({QStringLiteral("key"), QStringLiteral("super+alt+shift+r")});
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return fired.value(QStringLiteral("recordFullscreen")) == 1; }, 5000));

        // The held combination goes to its owner, never to us: by the time a later shortcut
        // fires, any event for the earlier one would have been handled.
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+1")});
        xdotool({QStringLiteral("key"), QStringLiteral("super+shift+r")});
        EXPECT_TRUE(QTest::qWaitFor([&] { return fired.value(QStringLiteral("recordRegion")) == 2; }, 5000));
        EXPECT_EQ(fired.value(QStringLiteral("captureMain")), 0);
        EXPECT_EQ(fired.value(QStringLiteral("recordFullscreen")), 1);
    }
    PlatformLog::setSink(previous);
}

// Whether another program could take the combination now: a grab we left behind refuses it.
bool anotherClientCanGrab(quint32 keysym, quint16 modifiers)
{
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    xcb_keycode_t keycode = 0;
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        keycode = codes[0];
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_grab_key_checked(connection, 1, root, modifiers, keycode,
                                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const bool grabbed = keycode != 0 && !error;
    std::free(error);
    xcb_disconnect(connection);
    return grabbed;
}

TEST(X11GlobalShortcutRegistrarScreenTest, AGoneRegistrarLeavesNoGrabBehindWhateverTheLockKeys)
{
    const quint16 keys = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;
    MemorySettingsStore defaults;
    {
        X11GlobalShortcutRegistrar registrar(defaults);
        registrar.registerKeyUp(GlobalShortcut::recordRegion().name,
                                GlobalShortcut::recordRegion().defaultKeys, [] {});
        ASSERT_FALSE(anotherClientCanGrab('r', keys | XCB_MOD_MASK_LOCK));
    }
    // Meta+Shift+R with Caps Lock, Num Lock (Mod2 here) or both on belongs to nobody again.
    for (quint16 lock : {quint16(0), quint16(XCB_MOD_MASK_LOCK), quint16(XCB_MOD_MASK_2),
                         quint16(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
        EXPECT_TRUE(anotherClientCanGrab('r', keys | lock)) << "lock modifiers " << lock;
    }
}

} // namespace
