// Catch-up sweeps over a real save folder and queue file: what is queued, what is remembered as
// already in the cloud, what is never touched, and the periodic sweep's timing.
#include "Models/AppSettings.h"
#include "support/SyncEngineWorld.h"

#include <QDir>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class SyncSweepTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The sweep finds its folder through these settings; the last test sets the pointer to
        // null to cover the case with no settings at all.
        settings.setSavePath(world.folder.path());
        world.sync().appSettings = &settings;
    }

    // Writes a 12×7 image by default and returns its full path; a null format writes raw bytes
    // instead, for files Qt cannot encode.
    QString write(const QString& name, const char* format = "PNG", QSize size = QSize(12, 7))
    {
        const QString path = world.folder.filePath(name);
        // The parent directory is created first so names such as "sub/Nested.png" can be written.
        QDir().mkpath(QFileInfo(path).path());
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        if (format) {
            EXPECT_TRUE(image.save(path, format));
        } else {
            // What Qt cannot write, such as a GIF image, is written as its first bytes.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            // A .gif name gets this byte prefix and any other name gets plain text, so neither
            // file is a PNG or a JPEG.
            file.write(path.endsWith(QLatin1String(".gif")) ? "GIF89a\x01\x00\x01\x00" : "some text");
        }
        return path;
    }

    // Runs that many sweeps at once and waits for all of them.
    void sweep(int sweeps = 1)
    {
        // The spy is attached before any sweep starts, so a sweep that finishes at once is still
        // counted.
        QSignalSpy finished(&world.sync(), &SyncService::sweepFinished);
        for (int i = 0; i < sweeps; ++i) {
            world.sync().catchUpSweep();
        }
        // Passes only when exactly this many sweeps have finished, within 10 s.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == sweeps; }, 10000));
        // A short extra pause before returning gives stray records time to show up before the
        // caller counts them.
        QTest::qWait(100);
    }

    SyncEngineWorld world;
    AppSettings settings;
};

TEST_F(SyncSweepTest, QueuesTheSaveFoldersStrandedImagesOnlyOnce)
{
    const QString png = write(QStringLiteral("Shot.png"));
    const QString capitals = write(QStringLiteral("LOUD.PNG"));
    const QString jpg = write(QStringLiteral("Photo.jpg"), "JPEG", QSize(30, 20));
    const QString jpeg = write(QStringLiteral("Other.jpeg"), "JPEG");
    const QString mapped = write(QStringLiteral("Mapped.png"));
    // Giving the file a cloud id marks it as already in the cloud before the sweep sees it.
    world.map.setCloudId(QStringLiteral("ss_known"), QUrl::fromLocalFile(mapped));
    const QString hidden = write(QStringLiteral(".hidden.png"));
    const QString nested = write(QStringLiteral("sub/Nested.png"));
    const QString gif = write(QStringLiteral("Moving.gif"), nullptr);
    const QString text = write(QStringLiteral("notes.txt"), nullptr);
    // The modification time is read before the sweep because the JPEG's capturedAt is expected to
    // equal it in milliseconds.
    const QDateTime modified = QFileInfo(jpg).lastModified();

    // Two sweeps at once: the checks and the queueing interleave, and still each file is queued
    // once.
    ASSERT_NO_FATAL_FAILURE(sweep(2));

    const struct {
        QString path;
        const char* format;
    } queued[] = {{png, "png"}, {capitals, "png"}, {jpg, "jpeg"}, {jpeg, "jpeg"}};
    // Four records: "LOUD.PNG" shows the extension check ignores case, and .jpg and .jpeg both
    // come out as "jpeg". Hidden, nested, GIF and text files stay out, and so does the mapped one.
    EXPECT_EQ(world.fileRecords().size(), 4);
    for (const auto& expected : queued) {
        const std::optional<QJsonObject> record = world.fileRecord(expected.path);
        ASSERT_TRUE(record) << expected.path.toStdString();
        EXPECT_EQ(record->value(QLatin1String("format")).toString(), QLatin1String(expected.format));
        EXPECT_EQ(record->value(QLatin1String("fileName")).toString(), QFileInfo(expected.path).fileName());
        EXPECT_EQ(record->value(QLatin1String("captureMode")).toString(), QStringLiteral("capture"));
        EXPECT_EQ(record->value(QLatin1String("state")).toString(), QStringLiteral("pending"));
        EXPECT_EQ(record->value(QLatin1String("deviceId")).toString(), DeviceService::currentDeviceID());
    }
    const QJsonObject photo = *world.fileRecord(jpg);
    // The size comes from the image itself: the JPEG was written at 30×20, not the 12×7 default.
    EXPECT_EQ(photo.value(QLatin1String("width")).toInteger(), 30);
    EXPECT_EQ(photo.value(QLatin1String("height")).toInteger(), 20);
    EXPECT_EQ(photo.value(QLatin1String("capturedAt")).toInteger(), modified.toMSecsSinceEpoch());
    // Known to the map: remembered as uploaded, never queued.
    EXPECT_TRUE(world.syncedPaths().contains(mapped));
    for (const QString& untouched : {hidden, nested, gif, text}) {
        EXPECT_FALSE(world.fileRecord(untouched)) << untouched.toStdString();
    }
    // Sync is off: nothing went out.
    EXPECT_EQ(world.api().requests().size(), 0);

    // Switched on, the queue goes up oldest first; a sweep later finds nothing new.
    world.switchOn();
    // The queue empties as each upload completes, and the account then holds all four screenshots.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.fileRecords().isEmpty(); }, 10000));
    EXPECT_EQ(world.api().screenshots(world.setup.account.accountId).size(), 4);
    // A later sweep queues nothing, since the uploaded files are now remembered as synced.
    ASSERT_NO_FATAL_FAILURE(sweep());
    EXPECT_TRUE(world.fileRecords().isEmpty());
    EXPECT_EQ(world.api().screenshots(world.setup.account.accountId).size(), 4);
}

TEST_F(SyncSweepTest, AnUploadCutOffByTheEndOfTheProcessIsSentAgainWithItsId)
{
    const QString path = write(QStringLiteral("Cut.png"));
    auto adding = world.outbox.enqueue(QStringLiteral("CAPTURE-1"), path, QStringLiteral("Cut.png"),
                                       QStringLiteral("png"), 12, 7, 1, QStringLiteral("capture"), {});
    TaskWait::run(std::move(adding));
    // Taking the record with nextReady leaves it claimed but never finished, the state a process
    // leaves behind when it ends mid-upload.
    auto choosing = world.outbox.nextReady(world.clock.now());
    ASSERT_TRUE(TaskWait::run(std::move(choosing)));
    world.sync().setSyncEnabled(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.fileRecords().isEmpty(); }, 10000));
    const QList<FakeProductApi::Request> uploads =
        world.api().requests(QStringLiteral("/api/quillshot/screenshots"));
    ASSERT_EQ(uploads.size(), 1);
    // The upload carries the record's own capture id, not a new one.
    EXPECT_EQ(uploads.first().field(QStringLiteral("id")), QStringLiteral("CAPTURE-1"));
}

TEST_F(SyncSweepTest, ThePeriodicSweepStartsOnceAndSleepsFirst)
{
    QSignalSpy swept(&world.sync(), &SyncService::sweepFinished);
    world.sync().startPeriodicSweep(180);
    // A second start, even with a shorter interval, is ignored: only the first 180 s timer is
    // waiting.
    world.sync().startPeriodicSweep(30);
    EXPECT_EQ(world.clock.waiting(), std::vector<std::chrono::milliseconds>{180s});
    // 179 s fires nothing, so no sweep runs when the timer starts; the first waits the full
    // interval.
    EXPECT_EQ(world.clock.advance(179s), 0);
    QTest::qWait(100);
    EXPECT_EQ(swept.count(), 0);

    // The file appears only after start-up, so only the timed sweep can have queued it.
    write(QStringLiteral("Later.png"));
    EXPECT_EQ(world.clock.advance(1s), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return swept.count() == 1; }, 10000));
    EXPECT_EQ(world.fileRecords().size(), 1);
    // After sweeping, the timer is armed again for the same 180 s.
    EXPECT_EQ(world.clock.waiting(), std::vector<std::chrono::milliseconds>{180s});
    EXPECT_EQ(world.clock.advance(180s), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return swept.count() == 2; }, 10000));
}

TEST_F(SyncSweepTest, WithoutSettingsOrAnUnreadableFolderNothingIsQueued)
{
    write(QStringLiteral("Shot.png"));
    // With no settings the sweep still finishes, but it queues nothing.
    world.sync().appSettings = nullptr;
    ASSERT_NO_FATAL_FAILURE(sweep());
    EXPECT_TRUE(world.fileRecords().isEmpty());

    // A save path that does not exist queues nothing as well.
    settings.setSavePath(world.folder.filePath(QStringLiteral("missing")));
    world.sync().appSettings = &settings;
    ASSERT_NO_FATAL_FAILURE(sweep());
    EXPECT_TRUE(world.fileRecords().isEmpty());
}

} // namespace
