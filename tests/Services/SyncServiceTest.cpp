// The sync engine's own state: the switch and the last sync date as the user defaults keep them,
// the starting figures, and the texts the status and the settings show.
#include "Services/SyncService.h"

#include "Services/AccountSessionService.h"
#include "Services/CloudDecodingError.h"
#include "Services/DeviceService.h"
#include "Services/SyncTransferError.h"
#include "support/TestDefaults.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Counts what turning sync on starts.
class SpySyncService final : public SyncService {
public:
    using SyncService::SyncService;
    // Records the trigger, with " forced" appended when force is set, instead of registering the
    // device.
    void registerDeviceIfSignedIn(const QString& trigger, bool force) override
    {
        registrations.append(trigger + (force ? QStringLiteral(" forced") : QString()));
    }
    // Counts sweeps instead of running them.
    void catchUpSweep() override { ++sweeps; }

    QStringList registrations;
    int sweeps = 0;
};

// Members are built in declaration order, so defaults exists before the session and device that
// make() hands to each service.
class SyncServiceTest : public testing::Test {
protected:
    // Each call builds a new service over the same stored defaults, imitating the next start of
    // the app.
    std::unique_ptr<SpySyncService> make() { return std::make_unique<SpySyncService>(session, device); }
    SettingsStore& stored() { return defaults.store(); }

    ScopedMemoryDefaults defaults;
    AccountSessionService session;
    DeviceService device;
};

TEST_F(SyncServiceTest, StartsSwitchedOffWithTheDefaultQuotaAndNoLastSync)
{
    const auto sync = make();
    EXPECT_FALSE(sync->isSyncEnabled());
    EXPECT_FALSE(sync->lastSyncDate());
    EXPECT_EQ(sync->syncStatus(), SyncStatus::idle());
    EXPECT_EQ(sync->storageUsed(), 0);
    // 2147483648 bytes is 2 GiB, shown as 2.0 GB.
    EXPECT_EQ(sync->storageLimit(), 2147483648);
    EXPECT_EQ(sync->screenshotCount(), 0);
    EXPECT_FALSE(sync->storageFullAlertPending());
    EXPECT_EQ(sync->storageUsedFormatted(), QStringLiteral("0 KB of 2.0 GB"));
    // Construction writes neither key; each appears only once it is set.
    EXPECT_FALSE(stored().contains(QStringLiteral("syncEnabled")));
    EXPECT_FALSE(stored().contains(QStringLiteral("lastSyncDate")));
}

TEST_F(SyncServiceTest, RestoresTheSwitchAndTheLastSyncDateWithoutStartingAnything)
{
    stored().setValue(QStringLiteral("syncEnabled"), true);
    // Stored as seconds since 1970 with a fraction: 1760000000.5 reads back as 1760000000500 ms.
    stored().setValue(QStringLiteral("lastSyncDate"), 1760000000.5);
    const auto sync = make();
    EXPECT_TRUE(sync->isSyncEnabled());
    ASSERT_TRUE(sync->lastSyncDate());
    EXPECT_EQ(*sync->lastSyncDate(), QDateTime::fromMSecsSinceEpoch(1760000000500, QTimeZone::utc()));
    // Restoring an enabled switch starts no registration and no sweep.
    EXPECT_TRUE(sync->registrations.isEmpty());
    EXPECT_EQ(sync->sweeps, 0);
}

TEST_F(SyncServiceTest, ALastSyncDateThatIsNotPositiveIsDropped)
{
    // Zero, a negative value and an integer zero all count as no date and are removed from the
    // store at load.
    for (const QVariant& value : {QVariant(0.0), QVariant(-12.0), QVariant(qint64(0))}) {
        stored().setValue(QStringLiteral("lastSyncDate"), value);
        const auto sync = make();
        EXPECT_FALSE(sync->lastSyncDate()) << value.toString().toStdString();
        EXPECT_FALSE(stored().contains(QStringLiteral("lastSyncDate"))) << value.toString().toStdString();
    }
}

TEST_F(SyncServiceTest, TurningSyncOnRegistersTheDeviceAndSweepsOnlyFromOff)
{
    const auto sync = make();
    QSignalSpy changed(sync.get(), &SyncService::isSyncEnabledChanged);

    // From off to on: one forced registration with trigger sync_enabled, one sweep and one change
    // signal.
    sync->setSyncEnabled(true);
    EXPECT_EQ(stored().boolValue(QStringLiteral("syncEnabled")), true);
    EXPECT_EQ(sync->registrations, QStringList{QStringLiteral("sync_enabled forced")});
    EXPECT_EQ(sync->sweeps, 1);
    EXPECT_EQ(changed.count(), 1);

    // Again: written again, nothing started, nothing announced.
    stored().remove(QStringLiteral("syncEnabled"));
    sync->setSyncEnabled(true);
    EXPECT_EQ(stored().boolValue(QStringLiteral("syncEnabled")), true);
    EXPECT_EQ(sync->registrations.size(), 1);
    EXPECT_EQ(sync->sweeps, 1);
    EXPECT_EQ(changed.count(), 1);

    // Turning off writes false and starts nothing.
    sync->setSyncEnabled(false);
    EXPECT_EQ(stored().boolValue(QStringLiteral("syncEnabled")), false);
    EXPECT_EQ(sync->sweeps, 1);
    EXPECT_EQ(changed.count(), 2);

    // Off to on again repeats the registration and the sweep.
    sync->setSyncEnabled(true);
    EXPECT_EQ(sync->registrations.size(), 2);
    EXPECT_EQ(sync->sweeps, 2);
}

TEST_F(SyncServiceTest, TheLastSyncDateIsStoredAsSecondsAndRemovedWhenCleared)
{
    const auto sync = make();
    QSignalSpy changed(sync.get(), &SyncService::lastSyncDateChanged);
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(1760000123250, QTimeZone::utc());
    sync->setLastSyncDate(when);
    // 1760000123250 ms is stored as 1760000123.25 seconds, a double.
    EXPECT_EQ(stored().value(QStringLiteral("lastSyncDate")), QVariant(1760000123.25));
    // Setting the same date again sends no second change signal.
    sync->setLastSyncDate(when);
    EXPECT_EQ(changed.count(), 1);
    // Clearing removes the key rather than storing zero, and signals.
    sync->setLastSyncDate(std::nullopt);
    EXPECT_FALSE(stored().contains(QStringLiteral("lastSyncDate")));
    EXPECT_EQ(changed.count(), 2);

    // The next start reads it back.
    sync->setLastSyncDate(when);
    // A fresh service reads the stored seconds back to the same millisecond value.
    EXPECT_EQ(make()->lastSyncDate(), when);
}

TEST_F(SyncServiceTest, TheStatusNotifiesOnlyOnChange)
{
    const auto sync = make();
    QSignalSpy status(sync.get(), &SyncService::syncStatusChanged);
    QSignalSpy alert(sync.get(), &SyncService::storageFullAlertPendingChanged);
    sync->setSyncStatus(SyncStatus::syncing());
    // Repeating the same status sends no second signal.
    sync->setSyncStatus(SyncStatus::syncing());
    EXPECT_EQ(status.count(), 1);
    // The alert belongs to the upload loop's storage-full episode, not to the status.
    sync->setSyncStatus(SyncStatus::storageFull());
    EXPECT_FALSE(sync->storageFullAlertPending());
    // Acknowledging with no alert pending sends no signal.
    sync->acknowledgeStorageFullAlert();
    EXPECT_EQ(alert.count(), 0);
}

TEST(SyncServiceTextTest, FormatsByteCountsInBinaryMultiples)
{
    // Below 1 MiB the size shows in whole KB, so 1023 bytes is 1 KB and 1048575 is 1024 KB; below
    // 1 GiB in whole MB; from 1 GiB in GB with one decimal, 5905580032 being 5.5 GB.
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0 KB"},           {1023, "1 KB"},          {1048575, "1024 KB"},   {1048576, "1 MB"},
        {157286400, "150 MB"}, {1073741823, "1024 MB"}, {1073741824, "1.0 GB"}, {5905580032, "5.5 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncService::formatBytes(c.bytes), QLatin1String(c.text)) << c.bytes;
    }
}

TEST(SyncServiceTextTest, StatusTextsForHttpStatuses)
{
    const QString expired = QStringLiteral("Your sign-in expired. Sign in again to keep syncing.");
    const QString unavailable =
        QStringLiteral("Sync is temporarily unavailable. It will retry on your next capture.");
    // 401 asks to sign in again; any status from 500 up, 600 included, reads as unavailable; other
    // 4xx statuses and -1 yield no text.
    const struct {
        int status;
        std::optional<QString> text;
    } cases[] = {
        {401, expired},      {500, unavailable},  {503, unavailable},  {600, unavailable},
        {400, std::nullopt}, {404, std::nullopt}, {499, std::nullopt}, {-1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SyncService::statusMessage(c.status), c.text) << c.status;
    }
}

TEST(SyncServiceTextTest, StatusTextsForFailures)
{
    const QString offline = QStringLiteral("You're offline. Sync will resume when you're back online.");
    const QString interrupted = QStringLiteral("Sync was interrupted. It will retry on your next capture.");
    const QString insecure =
        QStringLiteral("Couldn't make a secure connection. Sync will retry on your next capture.");
    // Connection failures map to offline, a cancel to interrupted and an SSL handshake failure to
    // insecure; any other code falls back to "Sync failed:" plus Qt's error string.
    const struct {
        QNetworkReply::NetworkError code;
        QString text;
    } transfers[] = {
        {QNetworkReply::ConnectionRefusedError, offline},
        {QNetworkReply::RemoteHostClosedError, offline},
        {QNetworkReply::HostNotFoundError, offline},
        {QNetworkReply::TimeoutError, offline},
        {QNetworkReply::TemporaryNetworkFailureError, offline},
        {QNetworkReply::NetworkSessionFailedError, offline},
        {QNetworkReply::OperationCanceledError, interrupted},
        {QNetworkReply::SslHandshakeFailedError, insecure},
        {QNetworkReply::ProtocolUnknownError, QStringLiteral("Sync failed: what Qt said")},
    };
    for (const auto& c : transfers) {
        EXPECT_EQ(SyncService::statusMessage(SyncTransferError(c.code, QStringLiteral("what Qt said"))),
                  c.text)
            << c.code;
    }
    // Qt reports its own transfer timeout as a cancel; ours is tagged and reads as offline.
    EXPECT_EQ(SyncService::statusMessage(SyncTransferError::timedOut()), offline);
    // A decoding error gets its own sentence with a closing period; any other exception shows its
    // what() text after "Sync failed:".
    EXPECT_EQ(SyncService::statusMessage(CloudDecodingError(QStringLiteral("\"id\" is missing"))),
              QStringLiteral("Sync failed: The server's answer couldn't be read: \"id\" is missing."));
    EXPECT_EQ(SyncService::statusMessage(std::runtime_error("disk on fire")),
              QStringLiteral("Sync failed: disk on fire"));
}

TEST(SyncServiceTextTest, ImageDimensionsComeFromTheFileHeader)
{
    QTemporaryDir folder;
    const QString png = folder.filePath(QStringLiteral("a.png"));
    const QString jpeg = folder.filePath(QStringLiteral("b.jpg"));
    // Real PNG and JPEG files are written so the sizes come from their headers; the later c.png
    // has an image extension but no image data.
    ASSERT_TRUE(QImage(37, 21, QImage::Format_RGB32).save(png));
    ASSERT_TRUE(QImage(64, 48, QImage::Format_RGB32).save(jpeg, "JPEG"));
    QFile text(folder.filePath(QStringLiteral("c.png")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();

    EXPECT_EQ(SyncService::imageDimensions(QUrl::fromLocalFile(png)), std::pair(37, 21));
    EXPECT_EQ(SyncService::imageDimensions(QUrl::fromLocalFile(jpeg)), std::pair(64, 48));
    // A file that is not an image, or no file at all, gives no size.
    EXPECT_EQ(SyncService::imageDimensions(QUrl::fromLocalFile(text.fileName())), std::nullopt);
    EXPECT_EQ(SyncService::imageDimensions(QUrl::fromLocalFile(folder.filePath(QStringLiteral("none.png")))),
              std::nullopt);
}

} // namespace
