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

} // namespace
