// Global shortcuts against a real X server: a combination another client already grabbed is
// reported as in use, and the rest still fire when their keys come up.
#include "Models/GlobalShortcut.h"
#include "Platform/MemorySettingsStore.h"
#include "Platform/PlatformLog.h"
#include "Platform/X11GlobalShortcutRegistrar.h"
#include "support/X11KeyGrab.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <optional>

namespace {

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

TEST(X11GlobalShortcutRegistrarScreenTest, AKeyHeldByAnotherProgramIsReportedAndTheOthersStillFire)
{
    // Another program on the display holds Meta+Shift+1.
    X11KeyGrab other('1', XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT);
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

TEST(X11GlobalShortcutRegistrarScreenTest, AGoneRegistrarLeavesNoGrabBehindWhateverTheLockKeys)
{
    const quint16 keys = XCB_MOD_MASK_4 | XCB_MOD_MASK_SHIFT;
    MemorySettingsStore defaults;
    {
        X11GlobalShortcutRegistrar registrar(defaults);
        registrar.registerKeyUp(GlobalShortcut::recordRegion().name,
                                GlobalShortcut::recordRegion().defaultKeys, [] {});
        ASSERT_FALSE(X11KeyGrab::isFree('r', keys | XCB_MOD_MASK_LOCK));
    }
    // Meta+Shift+R with Caps Lock, Num Lock (Mod2 here) or both on belongs to nobody again.
    for (quint16 lock : {quint16(0), quint16(XCB_MOD_MASK_LOCK), quint16(XCB_MOD_MASK_2),
                         quint16(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2)}) {
        EXPECT_TRUE(X11KeyGrab::isFree('r', keys | lock)) << "lock modifiers " << lock;
    }
}

// Meta+Shift+1 arrives in a key event as "!": the keyboard's own layout tells that its key is "1".
TEST(X11GlobalShortcutRegistrarScreenTest, AShiftedKeyIsReadWithoutShiftFromTheLayout)
{
    MemorySettingsStore store;
    X11GlobalShortcutRegistrar registrar(store);
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
    const struct {
        quint32 keysym;
        std::optional<int> unshifted;
    } cases[] = {
        {'!', Qt::Key_1}, {'@', Qt::Key_2}, {'1', Qt::Key_1}, {'A', Qt::Key_A}, {0xffc2 /* F5 */, {}}};
    for (const auto& c : cases) {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, c.keysym);
        ASSERT_TRUE(codes && codes[0] != XCB_NO_SYMBOL) << "no key for keysym " << c.keysym;
        EXPECT_EQ(registrar.unshiftedKey(codes[0]), c.unshifted) << "keysym " << c.keysym;
        std::free(codes);
    }
    EXPECT_EQ(registrar.unshiftedKey(0), std::nullopt);
    xcb_key_symbols_free(symbols);
    xcb_disconnect(connection);
}

} // namespace
