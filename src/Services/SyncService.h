#pragma once

#include "Models/CloudScreenshotPage.h"
#include "Models/OutboxRecord.h"
#include "Models/SyncStatus.h"
#include "Services/SyncURLSession.h"
#include "Services/UploadOutcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AccountSessionService;
class AppSettings;
class CloudMappingStore;
class DesktopNotifier;
class DeviceService;
class SyncOutbox;
class QTemporaryFile;

// The cloud sync engine: the user's sync switch and what the menu and settings show of the sync
// state, the queueing of saved captures, and the requests to the product API (uploads, the cloud
// clipboard, replacing an image after markup, the cloud library's pages and images, the storage
// figures).
//
// The engine lives on the main thread: its observed fields change there, its requests go out there
// and its upload loop, retry timer, sweeps and registrations run there, leaving only file and queue
// work to other threads. The request members may be awaited from any thread; they run on the main
// thread and resume the caller on its own thread, which needs a running event loop.
class SyncService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSyncEnabled READ isSyncEnabled WRITE setSyncEnabled NOTIFY isSyncEnabledChanged)
    Q_PROPERTY(qint64 storageUsed READ storageUsed NOTIFY storageUsedChanged)
    Q_PROPERTY(qint64 storageLimit READ storageLimit NOTIFY storageLimitChanged)
    Q_PROPERTY(qint64 screenshotCount READ screenshotCount NOTIFY screenshotCountChanged)
    Q_PROPERTY(bool storageUsageUnavailable READ storageUsageUnavailable NOTIFY storageUsageStateChanged)
    Q_PROPERTY(
        bool storageFullAlertPending READ storageFullAlertPending NOTIFY storageFullAlertPendingChanged)
public:
    using UploadOutcome = ::UploadOutcome;

    static inline const QString syncEnabledKey = QStringLiteral("syncEnabled");
    // Seconds since 1970-01-01 00:00 UTC, as a number.
    static inline const QString lastSyncDateKey = QStringLiteral("lastSyncDate");
    // The quota shown until the first storage answer: 2 GiB.
    static constexpr qint64 defaultStorageLimit = 2147483648;
    // A thumbnail is at most 320 pixels wide; no honest one comes near this.
    static constexpr qint64 thumbnailAnswerBytes = 4 * 1024 * 1024;
    // No screenshot's file is larger, whatever size the list claims for it.
    static constexpr qint64 imageAnswerCeiling = 256 * 1024 * 1024;
    // A page of the list or a thumbnail comes within this, or not at all.
    static constexpr std::chrono::milliseconds libraryAnswerDeadline{120 * 1000};

    // The most bytes an image of that many pixels can take: uncompressed eight bytes a pixel
    // and room for the file's own parts, within the ceiling; the ceiling when the size is unknown.
    static qint64 imageAnswerLimit(qint64 width, qint64 height);
    // Where full images are downloaded to, each into a temporary file of its own (named from the
    // template) that goes when its last user lets it go, and whether a name is one of theirs:
    // "image-" and six letters or digits. A crash leaves them behind (LeftoverFiles).
    static QString downloadsFolder();
    static inline const QString downloadFileTemplate = QStringLiteral("image-XXXXXX");
    static bool isDownloadFileName(const QString& fileName);

    // Reads the switch and the last sync date from the user defaults.
    SyncService(AccountSessionService& accountSession, DeviceService& deviceService,
                QObject* parent = nullptr);
    ~SyncService() override;

    AccountSessionService& accountSession;
    DeviceService& deviceService;
    // Set once at start-up.
    CloudMappingStore* cloudMappingStore = nullptr;
    SyncOutbox* outbox = nullptr;
    QPointer<AppSettings> appSettings;

    // The engine's time: the clock of its queue dates and registration throttle, the pause of
    // the periodic sweep and of a registration's retry, and the one-shot timer of upload
    // retries. Tests replace them with a clock of their own. Main thread.
    std::function<QDateTime()> now;
    std::function<QCoro::Task<>(std::chrono::milliseconds)> pause;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> armTimer;

    // Where the storage-full notice goes; the desktop's notification service unless set.
    void setNotifier(std::unique_ptr<DesktopNotifier> notifier);

    // ---- State ----

    // Readable from any thread.
    bool isSyncEnabled() const { return m_isSyncEnabled.load(); }
    // Main thread. Stored on every call; turning it on registers the device and starts a catch-up
    // sweep, without waiting for either.
    void setSyncEnabled(bool enabled);

    // Time of the last successful upload; kept across restarts.
    const std::optional<QDateTime>& lastSyncDate() const { return m_lastSyncDate; }
    void setLastSyncDate(std::optional<QDateTime> date);

    SyncStatus syncStatus() const { return m_syncStatus; }
    // Written by the engine; observers hear only of a different status.
    void setSyncStatus(const SyncStatus& status);
    // The storage-full notice waits in the tray menu: raised once per storage-full episode (which
    // the first refusal for lack of space begins and the next upload ends) until acknowledged.
    bool storageFullAlertPending() const { return m_storageFullAlertPending; }
    // The notice goes; the episode goes on, so further refusals raise nothing.
    void acknowledgeStorageFullAlert();

    // Figures of the last storage answer for the signed-in account.
    qint64 storageUsed() const { return m_storageUsed; }
    qint64 storageLimit() const { return m_storageLimit; }
    qint64 screenshotCount() const { return m_screenshotCount; }
    // "120 MB of 2.0 GB".
    QString storageUsedFormatted() const;
    // When the figures were answered; none while no answer came for this account, when the
    // figures are only the starting values.
    const std::optional<QDateTime>& storageFiguresDate() const { return m_storageFiguresDate; }
    // The last storage request failed: the figures, if any, are older than that. The request is
    // made again after the next request the API answers.
    bool storageUsageUnavailable() const { return m_storageUsageUnavailable; }
    // Back to the first-launch state of the account's data on this computer: switched off, no
    // last sync, no figures, an empty queue and map. The user's files stay. Main thread.
    QCoro::Task<> forgetAccountData();

    // ---- Queueing, sweeps and registration ----

    // Queues a saved capture for upload, also while sync is off, then starts the uploader. Never
    // fails. Any thread. The two hand-off calls are virtual so tests can watch what a save hands
    // over.
    virtual QCoro::Task<> enqueueCapture(QUrl fileURL, QString fileName, QString format, int width,
                                         int height, QString captureMode);
    // Starts a run of the upload loop on the main thread without waiting; a run already going
    // takes the new work instead. Any thread.
    void kickUploader();
    // Sweeps every intervalSeconds, the first time one interval from now; only the first call
    // starts the loop.
    void startPeriodicSweep(int intervalSeconds);
    // Starts one catch-up sweep without waiting: interrupted uploads go back in line, the save
    // folder's images that are neither uploaded, queued nor mapped are queued, and the uploader
    // starts. Sweeps may overlap; a file is still queued once.
    virtual void catchUpSweep();
    // Starts a registration of this device without waiting. Virtual so tests can watch who asks
    // for one.
    virtual void registerDeviceIfSignedIn(const QString& trigger, bool force);
    // Reports this device to the product API for the signed-in account: at most once per account
    // in 30 minutes from the accepted request unless forced, and never while another registration
    // of the account is out unless forced; a server or transfer failure is tried once more after
    // 5 s.
    // Nothing for the caller to handle: failures are logged.
    QCoro::Task<> registerDevice(QString trigger, bool force);

    // ---- Product API requests ----

    // Uploads one queued capture, streaming its file. Never throws: every failure is an outcome.
    QCoro::Task<UploadOutcome> uploadRecord(OutboxRecord record);
    // Sends a freshly saved capture to the cloud clipboard when sync is on and someone is signed
    // in. Never throws; a failure is logged and counted, and not retried.
    virtual QCoro::Task<> pushToClipboard(QByteArray imageData, QString format, int width, int height,
                                          QString fileName);
    // Replaces the image of a cloud screenshot after markup; true only when the API accepted it.
    // Shows its progress and failure in the sync status. Never throws. Virtual so the editor's
    // tests can answer for the cloud.
    virtual QCoro::Task<bool> replaceScreenshot(QString id, QByteArray imageData, QString fileName, int width,
                                                int height, QString format);
    // One page of the cloud library. Throws CloudLibraryError, SyncTransferError for a failed
    // transfer, and CloudDecodingError for an answer that cannot be read. The library's reads are
    // virtual so its tests can answer for the cloud.
    virtual QCoro::Task<CloudScreenshotPage> listCloudScreenshots(std::optional<QString> cursor,
                                                                  int limit);
    // The full image of a cloud screenshot as stored, written to a new temporary file in the
    // cache folder as it arrives and taken only up to maximumBytes; throws as the list does, and
    // leaves no file behind when it throws.
    virtual QCoro::Task<std::shared_ptr<QTemporaryFile>> fetchCloudImage(QString id, qint64 maximumBytes);
    // The thumbnail of a cloud screenshot as stored, up to thumbnailAnswerBytes; throws as the list
    // does.
    virtual QCoro::Task<QByteArray> fetchCloudThumbnail(QString id);
    // Updates the storage figures from the API; sync need not be on. Any answer but a complete
    // one marks them unavailable, keeping what was known. Never throws.
    QCoro::Task<> refreshStorageUsage();

    // The text the status shows for an HTTP status, when it has one of its own.
    static std::optional<QString> statusMessage(int httpStatus);
    // The text the status shows for a failure.
    static QString statusMessage(const std::exception& error);
    // "%.1f GB", "%.0f MB" or "%.0f KB" of the count in binary multiples.
    static QString formatBytes(qint64 bytes);
    // The pixel size from the file's header, without decoding the image; none when unreadable.
    static std::optional<std::pair<int, int>> imageDimensions(const QUrl& fileURL);

Q_SIGNALS:
    void isSyncEnabledChanged();
    void lastSyncDateChanged();
    void syncStatusChanged();
    void storageFullAlertPendingChanged();
    void storageUsedChanged();
    void storageLimitChanged();
    void screenshotCountChanged();
    void storageUsageStateChanged();
    // After each run of the upload loop, once its retry timer is armed, and after each sweep.
    void drainFinished();
    void sweepFinished();

private:
    // A request with the common headers, and the device's identity that its form carries.
    struct Authorized {
        QNetworkRequest request;
        QString deviceId;
        QString deviceName;
    };

    // Somebody is signed in.
    bool canUpload() const;
    // The session's authorization headers, then X-Device-Id, X-Device-Name and X-Client-Platform;
    // false, setting nothing more, when the session cannot authorize the request. Reads the
    // keyring: never on the main thread.
    bool applySyncHeaders(QNetworkRequest& request) const;
    // applySyncHeaders on a pool thread, with the device's identity read there too; none when the
    // session cannot authorize the request.
    QCoro::Task<std::optional<Authorized>> authorize(QNetworkRequest request) const;
    QCoro::Task<QByteArray> fetchCloudBytes(QString id, QString suffix, SyncURLSession::Limits limits);
    // A GET of the cloud library, authorized, within the limits: the body of a 2xx answer. Throws
    // CloudLibraryError for no session, no HTTP answer, 401 and other statuses; a failed transfer
    // as it came.
    QCoro::Task<QByteArray> fetchLibrary(QNetworkRequest request, SyncURLSession::Limits limits);
    void setStorageFigures(qint64 used, qint64 limit, qint64 count);
    void setStorageUsageState(std::optional<QDateTime> figuresDate, bool unavailable);
    // The storage figures failed: the next request the API answers fetches them again.
    void noteAnsweredRequest();
    // A new account, or none: the figures and the sign-in error belong to the one before.
    void followSession();

    // The upload loop, one run at a time.
    QCoro::Task<> drain();
    // Uploads due records until the queue has none or a failure stops the run.
    QCoro::Task<> runDrainLoop(SyncOutbox& outbox);
    QCoro::Task<> scheduleNextRetry();
    void setStorageFullAlertPending(bool pending);
    void enterStorageFullState();
    void leaveStorageFullState();
    void fireStorageFullNotification();
    QCoro::Task<> performSweep();
    QCoro::Task<> backfillStrandedFiles(QUrl folder, SyncOutbox& outbox);
    QCoro::Task<> periodicSweep(std::chrono::milliseconds interval);

    std::atomic<bool> m_isSyncEnabled = false;
    std::optional<QDateTime> m_lastSyncDate;
    SyncStatus m_syncStatus;
    qint64 m_storageUsed = 0;
    qint64 m_storageLimit = defaultStorageLimit;
    qint64 m_screenshotCount = 0;
    std::optional<QDateTime> m_storageFiguresDate;
    bool m_storageUsageUnavailable = false;
    bool m_refreshStorageAfterRequest = false;
    // Bumped by forgetAccountData: work begun for the data before must not write it back.
    quint64 m_accountDataGeneration = 0;
    bool m_storageFullAlertPending = false;
    bool m_storageFullAlertShown = false;
    bool m_periodicSweepStarted = false;
    bool m_retryScheduled = false;
    // Set when the last run found a due record the queue would not hand out: its file could not
    // be written.
    bool m_queueWriteFailed = false;
    // The account and time of the last registration the API accepted, counted from its request.
    std::optional<std::pair<QString, QDateTime>> m_lastDeviceRegistration;
    // Registrations on their way, per account.
    QMap<QString, int> m_registrationsInFlight;
    std::unique_ptr<DesktopNotifier> m_notifier;
};
