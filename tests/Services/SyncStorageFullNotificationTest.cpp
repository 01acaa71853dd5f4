// The storage-full episode as the desktop sees it: the engine's notice reaches the notification
// service once per episode with its texts, and with no service on the bus the episode runs as
// before.
#include "Platform/FreedesktopNotifier.h"
#include "support/FakeNotifications.h"
#include "support/SyncEngineWorld.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Answer = FakeProductApi::Answer;

// Every upload in these tests goes to this path, so each enqueue scripts the answer for the next
// upload.
const QString kUploads = QStringLiteral("/api/quillshot/screenshots");

class SyncStorageFullNotificationTest : public testing::Test {
protected:
    // The fake is connected once for the whole suite; if that fails, the suite fails at setup
    // instead of on a missing recording later.
    static void SetUpTestSuite() { ASSERT_TRUE(FakeNotifications::connect()); }
    void SetUp() override
    {
        // The fake's presence and recorded calls are shared across tests, so both are reset first;
        // the engine then gets a real freedesktop notifier, so calls reach the fake over the bus.
        FakeNotifications::setPresent(true);
        FakeNotifications::clear();
        world.sync().setNotifier(std::make_unique<FreedesktopNotifier>());
    }
    // The quiet test takes the service away, and this puts it back for whatever runs next.
    void TearDown() override { FakeNotifications::setPresent(true); }

    SyncEngineWorld world;
};

TEST_F(SyncStorageFullNotificationTest, OneNoticePerEpisode)
{
    world.capture(QStringLiteral("a.png"));
    // Both the first upload and the 5 s retry meet a 413, yet only one notice may appear: that is
    // the once-per-episode rule.
    world.api().enqueue(kUploads, Answer::json(413, {}));
    world.api().enqueue(kUploads, Answer::json(413, {}));
    world.switchOn();
    ASSERT_NO_FATAL_FAILURE(world.fireRetry(5s));
    ASSERT_TRUE(FakeNotifications::waitForCalls(1));
    // A pause after the first call gives a duplicate notice time to arrive before the count is
    // checked.
    QTest::qWait(300);
    const QJsonArray calls = FakeNotifications::recorded();
    ASSERT_EQ(calls.size(), 1);
    const QJsonObject call = calls.first().toObject();
    EXPECT_EQ(call.value(QLatin1String("app_name")).toString(), QStringLiteral("Quillshot"));
    EXPECT_EQ(call.value(QLatin1String("summary")).toString(), QStringLiteral("Quillshot"));
    EXPECT_EQ(call.value(QLatin1String("body")).toString(),
              QStringLiteral("Cloud storage is full. Open your account to manage and free up space."));
    // Without the suppress-sound hint, the notice is free to play a sound.
    EXPECT_FALSE(call.value(QLatin1String("hints")).toObject().contains(QLatin1String("suppress-sound")));

    // An upload ends the episode; the next one notifies again, in place of the first notice.
    ASSERT_NO_FATAL_FAILURE(world.fireRetry(10s));
    // No 413 is left queued, so after this retry the test expects the engine to be back at idle,
    // which ends the episode.
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::idle());
    // The answer is queued before the capture so that the new file's upload meets it and opens a
    // second episode.
    world.api().enqueue(kUploads, Answer::json(413, {}));
    world.capture(QStringLiteral("b.png"));
    ASSERT_TRUE(FakeNotifications::waitForCalls(2));
    // A nonzero replaces_id on the second call is what makes it take the place of the first
    // notice.
    EXPECT_NE(FakeNotifications::recorded()[1].toObject().value(QLatin1String("replaces_id")).toInteger(), 0);
}

TEST_F(SyncStorageFullNotificationTest, WithoutAServiceTheEpisodeRunsQuietly)
{
    FakeNotifications::setPresent(false);
    world.capture(QStringLiteral("a.png"));
    world.api().enqueue(kUploads, Answer::json(413, {}));
    world.switchOn();
    // With no service present, the engine still reaches storage-full and still reports the alert
    // as pending.
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::storageFull());
    EXPECT_TRUE(world.sync().storageFullAlertPending());
    QTest::qWait(300);
    // Nothing may be recorded even after a pause.
    EXPECT_TRUE(FakeNotifications::recorded().isEmpty());
}

} // namespace
