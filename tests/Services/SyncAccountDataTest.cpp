// What the sync engine keeps of the signed-in account, against the fake product API: storage
// figures that could not be fetched are marked unavailable and asked for again after the next
// answered request, the figures and the request to sign in follow the session, and the reset of
// local data forgets the account's switch, queue, map and figures while the user's files and
// preferences stay, also with an upload still on its way.
#include "Models/AppSettings.h"
#include "Services/HttpAnalyticsClient.h"
#include "Services/ResetLocalData.h"
#include "support/SyncEngineWorld.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

using Answer = FakeProductApi::Answer;

const QString kUploads = QStringLiteral("/api/quillshot/screenshots");
const QString kStorage = QStringLiteral("/api/quillshot/storage");
const QString kSignIn = QStringLiteral("Sign in to sync screenshots to the cloud.");

void signOut(SyncEngineWorld& world)
{
    KeychainStorage(QStringLiteral("quillshot")).deleteData(KeychainStorage::Keys::session());
    world.setup.session.applyManagerState(VeldaneAccountManager::State::signedOut());
}

QJsonObject readJson(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

TEST(SyncAccountDataTest, FailedStorageFiguresAreUnavailableUntilTheNextAnsweredRequest)
{
    SyncEngineWorld world;
    for (const char* id : {"ss_a", "ss_b", "ss_c", "ss_d"}) {
        FakeProductApi::Item item;
        item.cloudId = QString::fromLatin1(id);
        item.image.data = QByteArray(2048, 'x');
        world.api().addScreenshot(world.setup.account.accountId, item);
    }
    QSignalSpy changes(&world.sync(), &SyncService::storageUsageStateChanged);

    // Nothing known and the API failing: no figures, only that they are unavailable.
    world.api().setAnswer(kStorage, Answer::json(500, {}));
    TaskWait::run(world.sync().refreshStorageUsage());
    EXPECT_TRUE(world.sync().storageUsageUnavailable());
    EXPECT_FALSE(world.sync().storageFiguresDate());
    EXPECT_EQ(changes.count(), 1);

    // The API is back; nothing asks for the figures until a request of the engine is answered.
    world.api().clearAnswers();
    QTest::qWait(200);
    EXPECT_EQ(world.api().requestCount(kStorage), 1);
    // Only the upload is answered: the switch's own registration is refused.
    world.api().enqueue(QStringLiteral("/api/quillshot/devices"), Answer::json(404, {}));
    world.capture(QStringLiteral("Back.png"));
    world.switchOn();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.sync().storageFiguresDate().has_value(); }, 10000));
    EXPECT_FALSE(world.sync().storageUsageUnavailable());
    EXPECT_EQ(world.sync().screenshotCount(), 5);
    EXPECT_EQ(world.sync().storageFiguresDate(), world.clock.now());
    EXPECT_EQ(world.api().requestCount(kStorage), 2);

    // Failing again, the figures stay with their date, marked as not current.
    const QDateTime fetched = *world.sync().storageFiguresDate();
    world.clock.set(fetched.addSecs(600));
    world.api().enqueue(kStorage, Answer::text(200, "<html>portal</html>", "text/html"));
    TaskWait::run(world.sync().refreshStorageUsage());
    EXPECT_TRUE(world.sync().storageUsageUnavailable());
    EXPECT_EQ(world.sync().storageFiguresDate(), fetched);
    EXPECT_EQ(world.sync().screenshotCount(), 5);

    // Another account's figures are not this one's.
    world.setup.signIn();
    EXPECT_FALSE(world.sync().storageFiguresDate());
    EXPECT_FALSE(world.sync().storageUsageUnavailable());
    EXPECT_EQ(world.sync().screenshotCount(), 0);
}

TEST(SyncAccountDataTest, FiguresAskedForByAnAccountThatLeftAreDropped)
{
    SyncEngineWorld world;
    world.api().delayAnswers(kStorage, 500ms);
    auto refreshing = world.sync().refreshStorageUsage();
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.api().requestCount(kStorage) == 1; }, 10000));
    signOut(world);
    TaskWait::run(std::move(refreshing), 10000);
    EXPECT_FALSE(world.sync().storageFiguresDate());
    EXPECT_FALSE(world.sync().storageUsageUnavailable());
}

TEST(SyncAccountDataTest, TheRequestToSignInGoesWhenSomeoneSignsIn)
{
    SyncEngineWorld world;
    world.capture(QStringLiteral("Waiting.png"));
    signOut(world);
    world.switchOn();
    ASSERT_EQ(world.sync().syncStatus(), SyncStatus::error(kSignIn));

    // Another failure stays what it is.
    const SyncStatus other = SyncStatus::error(QStringLiteral("Sync is temporarily unavailable."));
    world.sync().setSyncStatus(other);
    world.setup.signIn();
    EXPECT_EQ(world.sync().syncStatus(), other);

    signOut(world);
    world.kick();
    ASSERT_EQ(world.sync().syncStatus(), SyncStatus::error(kSignIn));
    // At once, before any upload has run.
    world.api().delayAnswers(kUploads, 1s);
    world.setup.signIn();
    EXPECT_EQ(world.sync().syncStatus(), SyncStatus::idle());
}

// A signed-in user with sync on, one capture uploaded and another waiting, and the account's
// traces in the settings.
struct UsedAccount {
    explicit UsedAccount(SyncEngineWorld& world)
    {
        uploaded = world.capture(QStringLiteral("Uploaded.png"));
        world.switchOn();
        EXPECT_TRUE(world.map.cloudId(QUrl::fromLocalFile(uploaded)));
        EXPECT_TRUE(world.sync().lastSyncDate());
        TaskWait::run(world.sync().refreshStorageUsage());
        EXPECT_TRUE(world.sync().storageFiguresDate());
        world.api().enqueue(kUploads, Answer::json(503, {}));
        waiting = world.capture(QStringLiteral("Waiting.png"));
        EXPECT_TRUE(world.fileRecord(waiting));
        SettingsStore& stored = world.setup.defaults.store();
        stored.setValue(HttpAnalyticsClient::distinctIdDefaultsKey, world.setup.account.accountId);
        for (auto it = preferences.begin(); it != preferences.end(); ++it) {
            stored.setValue(it.key(), it.value());
        }
    }

    QString uploaded;
    QString waiting;
    const QVariantMap preferences{{QStringLiteral("savePath"), QStringLiteral("/tmp/my-shots")},
                                  {QStringLiteral("imageFormat"), QStringLiteral("jpeg")},
                                  {QStringLiteral("recordingFrameRate"), 60},
                                  {QStringLiteral("analyticsOptOut"), true}};
};

TEST(SyncAccountDataTest, TheResetForgetsTheAccountsDataAndKeepsTheUsersOwn)
{
    SyncEngineWorld world;
    UsedAccount used(world);
    int starts = 0;
    int quits = 0;
    ResetLocalData::Environment environment{.syncService = &world.sync(),
                                            .startNewInstance =
                                                [&] {
                                                    ++starts;
                                                    return true;
                                                },
                                            .quit = [&] { ++quits; }};
    TaskWait::run(ResetLocalData::resetAndReturnToOnboarding(world.setup.session, environment), 15000);

    EXPECT_TRUE(world.outbox.filePath().endsWith(QStringLiteral("sync-outbox.json")));
    EXPECT_EQ(readJson(world.outbox.filePath()),
              (QJsonObject{{QStringLiteral("records"), QJsonArray()},
                           {QStringLiteral("syncedPaths"), QJsonArray()}}));
    EXPECT_EQ(readJson(world.map.fileURL().toLocalFile()), QJsonObject());
    EXPECT_TRUE(world.map.mapping().isEmpty());
    const SettingsStore& stored = world.setup.defaults.store();
    for (const QString& key : ResetLocalData::accountDataKeys()) {
        EXPECT_FALSE(stored.contains(key)) << key.toStdString();
    }
    EXPECT_FALSE(world.sync().isSyncEnabled());
    EXPECT_FALSE(world.sync().lastSyncDate());
    EXPECT_FALSE(world.sync().storageFiguresDate());
    EXPECT_EQ(world.sync().screenshotCount(), 0);
    for (auto it = used.preferences.begin(); it != used.preferences.end(); ++it) {
        EXPECT_EQ(stored.value(it.key()), it.value()) << it.key().toStdString();
    }
    EXPECT_TRUE(QFile::exists(used.uploaded));
    EXPECT_TRUE(QFile::exists(used.waiting));
    EXPECT_EQ(starts, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 1000));

    // A new account that switches sync on starts from nothing: the sweep finds both files in the
    // save folder and they go up to it.
    AppSettings settings(&world.setup.defaults.store());
    settings.setSavePath(world.folder.path());
    world.sync().appSettings = &settings;
    world.setup.signIn();
    world.switchOn();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return world.api().screenshots(world.setup.account.accountId).size() == 2; }, 10000));
}

TEST(SyncAccountDataTest, AnUploadOnItsWayWhenTheDataIsForgottenWritesNothingBack)
{
    SyncEngineWorld world;
    const QString path = world.capture(QStringLiteral("InFlight.png"));
    world.api().delayAnswers(kUploads, 800ms);
    const int runs = world.drains.count();
    world.sync().setSyncEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.api().requestCount(kUploads) == 1; }, 10000));
    TaskWait::run(world.sync().forgetAccountData());
    ASSERT_TRUE(world.waitForRuns(runs + 1));
    QTest::qWait(100);

    EXPECT_TRUE(world.map.mapping().isEmpty());
    EXPECT_EQ(readJson(world.map.fileURL().toLocalFile()), QJsonObject());
    EXPECT_TRUE(world.fileRecords().isEmpty());
    EXPECT_TRUE(world.syncedPaths().isEmpty());
    EXPECT_FALSE(world.sync().lastSyncDate());
    EXPECT_FALSE(world.setup.defaults.store().contains(SyncService::lastSyncDateKey));
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
