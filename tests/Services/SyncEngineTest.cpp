// The upload side of the sync engine over a real queue file and the fake product API, with the
// engine's clock in the test's hands: what each answer does to the queue, the status and the
// storage-full notice, when the retry timer fires, and that nothing spins while no upload can
// happen.
#include "support/SyncEngineWorld.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Answer = FakeProductApi::Answer;
using EngineWorld = SyncEngineWorld;

// The fake API keys both its queued answers and its request counts on this path, so every enqueue
// and every requestCount in these tests goes through it.
const QString kUploads = QStringLiteral("/api/quillshot/screenshots");
// SyncStatus::error carries these texts, and the status comparisons require them word for word.
const QString kSignIn = QStringLiteral("Sign in to sync screenshots to the cloud.");
const QString kUnavailable = QStringLiteral("Sync is temporarily unavailable. It will retry automatically.");
const QString kStorageFullBody =
    QStringLiteral("Cloud storage is full. Open your account to manage and free up space.");

// Each row gives one capture a single answer, or none, then switches sync on and reads back the
// record, the status, the timers and the storage-full notice as they stand once the run has
// settled.
TEST(SyncEngineTest, EachAnswerSettlesTheRecordTheStatusAndTheRetryTimer)
{
    // removed means uploaded, out of the queue and listed as synced; dropped means out of the
    // queue without an upload; failed is kept with a retry time; pending is kept untouched.
    enum class Left { removed, failed, pending, dropped };
    const struct {
        const char* name;
        std::optional<Answer> answer; // none: the contract's own answer
        bool deleteFile;
        Left left;
        // The expected attempt count and retry delay. For example, a 503 gives 1 attempt and 5 s,
        // while a 404 gives 1 attempt and 86400 s.
        qint64 attempts;
        qint64 retryAfterSeconds;
        SyncStatus status;
    } cases[] = {
        {"uploaded", std::nullopt, false, Left::removed, 0, 0, SyncStatus::idle()},
        {"passing failure", Answer::json(503, {}), false, Left::failed, 1, 5,
         SyncStatus::error(kUnavailable)},
        // A refused upload leaves nothing in progress: the status goes back to idle.
        {"refused", Answer::json(404, {}), false, Left::failed, 1, 86400, SyncStatus::idle()},
        {"file missing", std::nullopt, true, Left::dropped, 0, 0, SyncStatus::idle()},
        {"storage full", Answer::json(413, {}), false, Left::failed, 1, 5, SyncStatus::storageFull()},
        // The sign-in was refused: no attempt counts, and nothing is timed.
        {"sign-in refused", Answer::json(401, {}), false, Left::pending, 0, 0, SyncStatus::error(kSignIn)},
    };
    // Each row builds its own world, so the queue file, the clock, the timers and the fake API
    // never carry over between rows.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineWorld world;
        const QString path = world.capture(QStringLiteral("Shot.png"));
        // With no answer queued, the fake API gives the contract's answer, which is a successful
        // upload.
        if (c.answer) {
            world.api().enqueue(kUploads, *c.answer);
        }
        // The file is gone before the run, so no request may be sent (requestCount 0) and the
        // record must be dropped.
        if (c.deleteFile) {
            ASSERT_TRUE(QFile::remove(path));
        }
        // The checks below read the results right after this returns, so they rely on the run
        // having finished by then.
        world.switchOn();

        EXPECT_EQ(world.sync().syncStatus(), c.status);
        EXPECT_EQ(world.api().requestCount(kUploads), c.deleteFile ? 0 : 1);
        const std::optional<QJsonObject> record = world.fileRecord(path);
        switch (c.left) {
        case Left::removed:
            EXPECT_FALSE(record);
            EXPECT_TRUE(world.syncedPaths().contains(path));
            // The two values match exactly because the test owns the clock and never moves it
            // during the run.
            EXPECT_EQ(world.sync().lastSyncDate(), world.clock.now());
            // The local file must map to the id the fake API stored for this account's screenshot.
            EXPECT_EQ(world.map.cloudId(QUrl::fromLocalFile(path)),
                      world.api().screenshots(world.setup.account.accountId).first().cloudId);
            break;
        case Left::dropped:
            EXPECT_FALSE(record);
            EXPECT_FALSE(world.syncedPaths().contains(path));
            break;
        case Left::failed:
        case Left::pending:
            ASSERT_TRUE(record);
            EXPECT_EQ(record->value(QLatin1String("state")).toString(),
                      c.left == Left::failed ? QStringLiteral("failed") : QStringLiteral("pending"));
            EXPECT_EQ(record->value(QLatin1String("attempts")).toInteger(), c.attempts);
            break;
        }
        // Only failed records are timed. For the 404 row, nextAttemptAt is now plus 86400 s, and
        // the single timer holds 86400000 ms.
        if (c.left == Left::failed) {
            EXPECT_EQ(queueDate(record->value(QLatin1String("nextAttemptAt"))),
                      world.clock.now().addSecs(c.retryAfterSeconds));
            EXPECT_EQ(world.clock.timers(),
                      std::vector<std::chrono::milliseconds>{std::chrono::seconds(c.retryAfterSeconds)});
        } else {
            // Removed, dropped and pending records leave no timer, and a refused sign-in schedules
            // nothing.
            EXPECT_TRUE(world.clock.timers().empty());
        }
        // Comparing the count with a bool expects exactly 1 notice in the storage-full row and 0
        // in every other row.
        EXPECT_EQ(world.notifier->shown.size(),
                  c.left == Left::failed && c.status == SyncStatus::storageFull());
        EXPECT_EQ(world.sync().storageFullAlertPending(), c.status == SyncStatus::storageFull());
    }
}

// Three captures: the first is answered with an id, the second gets a 503, and the third is only
// sent once the retry timer fires.
TEST(SyncEngineTest, APassingFailureStopsTheRunAndTheTimerFinishesTheQueueInOrder)
{
    EngineWorld world;
    const QString first = world.capture(QStringLiteral("1.png"));
    const QString second = world.capture(QStringLiteral("2.png"));
    const QString third = world.capture(QStringLiteral("3.png"));
    // The contract answers the first; the second gets a 503.
    world.api().enqueue(kUploads, Answer::json(201, {{QStringLiteral("id"), QStringLiteral("ss_first")}}));
    world.api().enqueue(kUploads, Answer::json(503, {}));
    world.switchOn();

    // The 503 stops the run right there: the third record stays pending rather than failed, and
    // only 2 requests go out.
    EXPECT_FALSE(world.fileRecord(first));
    EXPECT_EQ(world.map.cloudId(QUrl::fromLocalFile(first)), QStringLiteral("ss_first"));
    EXPECT_EQ(world.fileRecord(second)->value(QLatin1String("state")).toString(), QStringLiteral("failed"));
    // The record keeps the failure as "HTTP " followed by the status code.
    EXPECT_EQ(world.fileRecord(second)->value(QLatin1String("lastError")).toString(),
              QStringLiteral("HTTP 503"));
    EXPECT_EQ(world.fileRecord(third)->value(QLatin1String("state")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::error(kUnavailable));
    EXPECT_EQ(world.api().requestCount(kUploads), 2);

    // Nothing else is queued, so the retry's requests all get the contract's successful answer.
    ASSERT_NO_FATAL_FAILURE(world.fireRetry(5s));
    QStringList sent;
    for (const FakeProductApi::Request& request : world.api().requests(kUploads)) {
        sent.append(*request.field(QStringLiteral("fileName")));
    }
    // The retried second capture is sent before the still-pending third, so the queue keeps its
    // order across the failure.
    EXPECT_EQ(sent, (QStringList{QStringLiteral("1.png"), QStringLiteral("2.png"), QStringLiteral("2.png"),
                                 QStringLiteral("3.png")}));
    EXPECT_TRUE(world.fileRecords().isEmpty());
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::idle());
    // Once the queue is empty, no retry timer is left waiting.
    EXPECT_TRUE(world.clock.timers().empty());
}

// A 200 whose body is not the API's result must count as a passing failure, not as an upload.
TEST(SyncEngineTest, ASuccessStatusWithoutTheApisResultKeepsTheCaptureQueuedUntilItArrives)
{
    const struct {
        const char* name;
        Answer answer;
    } cases[] = {
        // A captive portal answers in place of the API.
        {"portal page",
         Answer::text(200, "<html><head><title>Guest Wi-Fi</title></head><body>Accept</body></html>",
                      "text/html")},
        {"empty body", Answer::text(200, "", "application/json")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineWorld world;
        const QString path = world.capture(QStringLiteral("Portal.png"));
        world.api().enqueue(kUploads, c.answer);
        world.switchOn();

        const std::optional<QJsonObject> record = world.fileRecord(path);
        ASSERT_TRUE(record) << "the capture left the queue";
        EXPECT_EQ(record->value(QLatin1String("state")).toString(), QStringLiteral("failed"));
        EXPECT_EQ(record->value(QLatin1String("attempts")).toInteger(), 1);
        EXPECT_FALSE(world.syncedPaths().contains(path));
        // With no cloud id and no last sync date, the capture is counted as not synced.
        EXPECT_FALSE(world.map.cloudId(QUrl::fromLocalFile(path)));
        EXPECT_FALSE(world.sync().lastSyncDate());
        EXPECT_EQ(world.sync().syncStatus(), SyncStatus::error(kUnavailable));

        // The usual retry sends it again, and the API's answer settles it.
        ASSERT_NO_FATAL_FAILURE(world.fireRetry(5s));
        const auto sent = world.api().requests(kUploads);
        ASSERT_EQ(sent.size(), 2);
        // The retry sends the same id field as the first try, so both requests name the same
        // upload.
        EXPECT_EQ(sent[0].field(QStringLiteral("id")), sent[1].field(QStringLiteral("id")));
        EXPECT_FALSE(world.fileRecord(path));
        EXPECT_TRUE(world.syncedPaths().contains(path));
        // The contract's answer builds the cloud id as "ss_" followed by the id that was sent.
        EXPECT_EQ(world.map.cloudId(QUrl::fromLocalFile(path)),
                  QStringLiteral("ss_") + *sent[1].field(QStringLiteral("id")));
        EXPECT_EQ(world.sync().syncStatus(), SyncStatus::idle());
    }
}

// One notice per episode. Acknowledging the notice only clears the pending flag, and only a
// successful upload ends the episode.
TEST(SyncEngineTest, AStorageFullEpisodeNotifiesOnceUntilAnUploadEndsIt)
{
    EngineWorld world;
    // The spy counts every change of the pending flag, whichever way it goes.
    QSignalSpy alert(&world.sync(), &SyncService::storageFullAlertPendingChanged);
    world.capture(QStringLiteral("big.png"));
    world.api().enqueue(kUploads, Answer::json(413, {}));
    world.switchOn();
    ASSERT_EQ(world.notifier->shown.size(), 1);
    EXPECT_EQ(world.notifier->shown.first(),
              (FakeDesktopNotifier::Notice{QStringLiteral("quillshot.storage_full"),
                                           QStringLiteral("Quillshot"), kStorageFullBody}));
    EXPECT_TRUE(world.sync().storageFullAlertPending());

    // The user answers the notice in the menu; the episode goes on and tells nothing new.
    world.sync().acknowledgeStorageFullAlert();
    EXPECT_FALSE(world.sync().storageFullAlertPending());
    world.api().enqueue(kUploads, Answer::json(413, {}));
    ASSERT_NO_FATAL_FAILURE(world.fireRetry(5s));
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::storageFull());
    EXPECT_EQ(world.notifier->shown.size(), 1);
    EXPECT_FALSE(world.sync().storageFullAlertPending());
    // Two changes in all: set by the first 413, then cleared by the acknowledgement. The second
    // 413 changes nothing.
    EXPECT_EQ(alert.count(), 2);

    // Space was freed: the next upload ends the episode, and a later refusal begins a new one.
    ASSERT_NO_FATAL_FAILURE(world.fireRetry(10s));
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::idle());
    EXPECT_TRUE(world.fileRecords().isEmpty());
    // Sync is still on, so this capture is uploaded at once, and the fresh 413 starts a new
    // episode with a second notice.
    world.api().enqueue(kUploads, Answer::json(413, {}));
    world.capture(QStringLiteral("next.png"));
    EXPECT_EQ(world.notifier->shown.size(), 2);
    EXPECT_TRUE(world.sync().storageFullAlertPending());
}

// The first upload request is held open, so both kicks arrive while a run is in progress. Together
// they must cause exactly one more run, not two.
TEST(SyncEngineTest, TwoKicksMakeOneRun)
{
    EngineWorld world;
    world.capture(QStringLiteral("a.png"));
    world.capture(QStringLiteral("b.png"));
    world.api().stallAfter(kUploads, 0);
    world.sync().setSyncEnabled(true);
    // This waits up to 10 s of real time until the held request shows that the run is mid-upload.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.api().stallsBegun() == 1; }, 10000));
    const int runs = world.drains.count();
    world.sync().kickUploader();
    world.sync().kickUploader();
    // This gives the two kicks time to be handled while the run is still held.
    QTest::qWait(200);
    world.api().releaseStall();
    ASSERT_TRUE(world.waitForRuns(runs + 1));
    // The extra wait leaves room for a second run to show up, so the count below would catch one.
    QTest::qWait(200);
    EXPECT_EQ(world.drains.count(), runs + 1);
    EXPECT_EQ(world.api().requestCount(kUploads), 2);
    EXPECT_TRUE(world.fileRecords().isEmpty());
}

TEST(SyncEngineTest, WithSyncOffCapturesWaitInTheQueueUntilItIsOn)
{
    EngineWorld world;
    const QString path = world.capture(QStringLiteral("off.png"));
    // A kick with sync off sends nothing, and the record stays pending with its status unchanged.
    world.kick();
    EXPECT_EQ(world.api().requestCount(kUploads), 0);
    EXPECT_EQ(world.fileRecord(path)->value(QLatin1String("state")).toString(), QStringLiteral("pending"));
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::idle());

    world.switchOn();
    EXPECT_EQ(world.uploadsOf(path), 1);
    EXPECT_TRUE(world.fileRecords().isEmpty());
}

TEST(SyncEngineTest, SignedOutARunSendsNothingAndAsksForASignIn)
{
    EngineWorld world;
    const QString path = world.capture(QStringLiteral("later.png"));
    // The stored session is removed and the session is put into the signed-out state, so the run
    // has no sign-in to use.
    KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    world.setup.session.applyManagerState(VeldaneAccountManager::State::signedOut());
    world.switchOn();
    EXPECT_EQ(world.api().requestCount(kUploads), 0);
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::error(kSignIn));
    // A run that cannot sign in does not count as an attempt.
    EXPECT_EQ(world.fileRecord(path)->value(QLatin1String("attempts")).toInteger(), 0);
}

// A failed record that is due while no upload can start must not bring the engine back again and
// again: over an hour of the engine's clock, it runs a bounded number of times.
TEST(SyncEngineTest, NoUploadPossibleMeansNoBusyLoop)
{
    enum class Blocker { syncOff, signedOut, unwritableQueue };
    for (const Blocker blocker : {Blocker::syncOff, Blocker::signedOut, Blocker::unwritableQueue}) {
        // The trace shows the blocker as a number: 0 for sync off, 1 for signed out, 2 for an
        // unwritable queue.
        SCOPED_TRACE(int(blocker));
        EngineWorld world;
        std::unique_ptr<SyncOutbox> unwritable;
        if (blocker == Blocker::unwritableQueue) {
            // A regular file where the queue's folder should be: no write succeeds.
            QFile blockerFile(world.folder.filePath(QStringLiteral("blocker")));
            ASSERT_TRUE(blockerFile.open(QIODevice::WriteOnly));
            blockerFile.close();
            // The queue's path lies under a regular file, so its folder can never be created.
            unwritable = std::make_unique<SyncOutbox>(blockerFile.fileName() + QStringLiteral("/data"));
            // The engine points at the unwritable queue for this iteration. It is pointed back
            // before the iteration ends, because unwritable is destroyed before world.
            world.sync().outbox = unwritable.get();
        }
        SyncOutbox& queue = *world.sync().outbox;
        // Two failed records, both due.
        for (const QString& name : {QStringLiteral("x.png"), QStringLiteral("y.png")}) {
            const QString id = QStringLiteral("id-") + name;
            auto adding =
                queue.enqueue(id, world.folder.filePath(name), name, QStringLiteral("png"), 1, 1,
                              name == QStringLiteral("x.png") ? 1 : 2, QStringLiteral("capture"), {});
            TaskWait::run(std::move(adding));
            auto failing =
                queue.markFailed(id, false, world.clock.now().addSecs(-60), QStringLiteral("HTTP 503"));
            TaskWait::run(std::move(failing));
        }
        if (blocker == Blocker::signedOut) {
            KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
            world.setup.session.applyManagerState(VeldaneAccountManager::State::signedOut());
        }
        // Sync off is the only blocker that leaves sync disabled. The other two turn it on so that
        // their own blocker is the one that stops the run.
        if (blocker != Blocker::syncOff) {
            world.sync().setSyncEnabled(true);
        }
        // Any run started by turning sync on settles here, before the baseline run count is taken.
        QTest::qWait(200);
        const int before = world.drains.count();
        world.kick();
        std::vector<std::chrono::milliseconds> delays;
        // The clock moves through one hour, firing due timers, with a cap of 1000 timer firings.
        // After each firing the callback waits for a run and records the delays still waiting.
        const int fired = world.clock.advance(
            1h,
            [&] {
                // The result is ignored, because a blocked engine may not run at all. The 2000 ms
                // limit keeps each step bounded.
                world.waitForRuns(world.drains.count() + 1, 2000);
                for (const auto delay : world.clock.waiting()) {
                    delays.push_back(delay);
                }
            },
            1000);
        EXPECT_LT(fired, 1000);
        // An unwritable queue is tried again every 5 s at the most; nothing else comes back at all.
        EXPECT_LE(world.drains.count() - before, blocker == Blocker::unwritableQueue ? 721 : 1);
        for (const auto delay : delays) {
            // Every delay the engine scheduled must be at least 5 s, so nothing is rescheduled at
            // once.
            EXPECT_GE(delay, 5s);
        }
        EXPECT_EQ(world.api().requestCount(kUploads), 0);
        // The engine goes back to the world's own queue, so nothing touches the unwritable queue
        // after it is destroyed.
        world.sync().outbox = &world.outbox;
    }
}

} // namespace
