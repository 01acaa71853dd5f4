// Changing and suspending named shortcuts, with a registrar that grabs nothing.
#include "Platform/FakeGlobalShortcutRegistrar.h"
#include "Platform/MemorySettingsStore.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QKeySequence kCapture(Qt::META | Qt::SHIFT | Qt::Key_1);
const QKeySequence kRegion(Qt::META | Qt::SHIFT | Qt::Key_R);

class GlobalShortcutRegistrarTest : public testing::Test {
protected:
    void SetUp() override
    {
        registrar.registerKeyUp(QStringLiteral("captureMain"), kCapture, [this] { ++fired; });
        registrar.registerKeyUp(QStringLiteral("recordRegion"), kRegion, [] {});
    }

    MemorySettingsStore defaults;
    FakeGlobalShortcutRegistrar registrar{defaults};
    int fired = 0;
};

TEST_F(GlobalShortcutRegistrarTest, RefusedChoicesChangeNothing)
{
    using Result = GlobalShortcutRegistrar::SetResult;
    const QKeySequence held(Qt::CTRL | Qt::Key_F1);
    registrar.heldElsewhere.insert(held);
    const std::tuple<QKeySequence, Result> cases[] = {
        {held, Result::inUse},
        {kRegion, Result::takenByOtherName},
    };
    for (const auto& [keys, result] : cases) {
        EXPECT_EQ(registrar.setShortcut(QStringLiteral("captureMain"), keys), result);
        EXPECT_EQ(registrar.shortcut(QStringLiteral("captureMain")), kCapture);
        EXPECT_FALSE(defaults.contains(QStringLiteral("shortcut.captureMain")));
        EXPECT_EQ(registrar.grabbedKeys, (QList<QKeySequence>{kCapture, kRegion}));
    }
    registrar.tap(kCapture);
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired == 1; }, 1000));

    // Its own keys again, and no keys at all, are always accepted.
    EXPECT_EQ(registrar.setShortcut(QStringLiteral("captureMain"), kCapture), Result::applied);
    EXPECT_EQ(registrar.setShortcut(QStringLiteral("captureMain"), QKeySequence()), Result::applied);
    EXPECT_EQ(registrar.setShortcut(QStringLiteral("recordRegion"), QKeySequence()), Result::applied);
    EXPECT_EQ(registrar.grabbedKeys, QList<QKeySequence>{});
}

TEST_F(GlobalShortcutRegistrarTest, SuspendedGrabsComeBackWithTheKeysChosenMeanwhile)
{
    registrar.suspendGrabs();
    registrar.suspendGrabs();
    EXPECT_TRUE(registrar.grabbedKeys.isEmpty());
    registrar.tap(kCapture);
    const QKeySequence chord(Qt::CTRL | Qt::ALT | Qt::Key_5);
    EXPECT_EQ(registrar.setShortcut(QStringLiteral("captureMain"), chord),
              GlobalShortcutRegistrar::SetResult::applied);
    EXPECT_TRUE(registrar.grabbedKeys.isEmpty());
    registrar.resumeGrabs();
    EXPECT_TRUE(registrar.grabbedKeys.isEmpty());
    registrar.resumeGrabs();
    EXPECT_TRUE(registrar.grabbedKeys.contains(chord));
    EXPECT_TRUE(registrar.grabbedKeys.contains(kRegion));
    EXPECT_EQ(registrar.grabbedKeys.size(), 2);
    registrar.tap(chord);
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired == 1; }, 1000));
    // A stray resume does not grab twice.
    registrar.resumeGrabs();
    EXPECT_EQ(registrar.grabbedKeys.size(), 2);
}

// Keys another program holds are marked in use for the interface from the grab that found them
// taken until a grab succeeds or other keys are chosen; suspending the grabs keeps the mark.
TEST_F(GlobalShortcutRegistrarTest, InUseLastsUntilTheKeysAreGrabbedOrChanged)
{
    const QString name = QStringLiteral("captureMain");
    QSignalSpy changed(&registrar, &GlobalShortcutRegistrar::inUseChanged);
    registrar.heldElsewhere.insert(kCapture);
    registrar.registerKeyUp(name, kCapture, [this] { ++fired; });
    EXPECT_TRUE(registrar.isInUse(name));
    EXPECT_FALSE(registrar.isInUse(QStringLiteral("recordRegion")));
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.first().first().toString(), name);

    registrar.suspendGrabs();
    EXPECT_TRUE(registrar.isInUse(name)) << "the mark stays while a recorder listens";
    // The other program lets go meanwhile: the next grab takes the keys.
    registrar.heldElsewhere.clear();
    registrar.resumeGrabs();
    EXPECT_FALSE(registrar.isInUse(name));
    EXPECT_EQ(changed.size(), 2);
    registrar.tap(kCapture);
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired == 1; }, 1000));

    // Taken again at the next grab, then other keys are chosen.
    registrar.heldElsewhere.insert(kCapture);
    registrar.suspendGrabs();
    registrar.resumeGrabs();
    EXPECT_TRUE(registrar.isInUse(name));
    EXPECT_EQ(registrar.setShortcut(name, QKeySequence(Qt::CTRL | Qt::Key_F2)),
              GlobalShortcutRegistrar::SetResult::applied);
    EXPECT_FALSE(registrar.isInUse(name));
    EXPECT_EQ(changed.size(), 4);
}

// Keys another program held are tried again by themselves, every few seconds: once it lets go
// they are grabbed, fire, and lose the mark, and the tries stop. Suspended grabs are not tried.
TEST_F(GlobalShortcutRegistrarTest, HeldKeysAreTriedAgainUntilTheOtherProgramLetsGo)
{
    const QString name = QStringLiteral("captureMain");
    registrar.setHeldRetryInterval(std::chrono::milliseconds(10));
    registrar.heldElsewhere.insert(kCapture);
    registrar.registerKeyUp(name, kCapture, [this] { ++fired; });
    ASSERT_TRUE(registrar.isInUse(name));
    QSignalSpy changed(&registrar, &GlobalShortcutRegistrar::inUseChanged);

    // Still held: tried and refused again, quietly, the mark kept.
    QTest::qWait(50);
    EXPECT_TRUE(registrar.isInUse(name));
    EXPECT_TRUE(changed.isEmpty());

    // Suspended (a shortcut recorder listens): nothing is grabbed, even when the keys are free.
    registrar.suspendGrabs();
    registrar.heldElsewhere.clear();
    QTest::qWait(50);
    EXPECT_TRUE(registrar.isInUse(name));
    EXPECT_FALSE(registrar.grabbedKeys.contains(kCapture));
    registrar.heldElsewhere.insert(kCapture);
    registrar.resumeGrabs();
    ASSERT_TRUE(registrar.isInUse(name));

    registrar.heldElsewhere.clear();
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(changed.first().first().toString(), name);
    EXPECT_FALSE(registrar.isInUse(name));
    EXPECT_EQ(registrar.grabbedKeys.count(kCapture), 1);
    registrar.tap(kCapture);
    EXPECT_TRUE(QTest::qWaitFor([this] { return fired == 1; }, 1000));
    // Nothing is held any more: no further grabs.
    QTest::qWait(50);
    EXPECT_EQ(registrar.grabbedKeys.count(kCapture), 1);
    EXPECT_EQ(changed.size(), 1);
}

} // namespace
