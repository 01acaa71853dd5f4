/*
 * Moves captures to the cloud API and answers the app's other cloud requests. enqueueCapture adds
 * a record to the SyncOutbox and kicks drain. drain takes the queue's single-flight guard,
 * runDrainLoop uploads records one at a time and writes each outcome back, and then
 * scheduleNextRetry arms a timer for the soonest failed record. Sweeps put interrupted uploads
 * back in the queue and queue the files found in the save folder. forgetAccountData bumps a
 * generation counter that the loop, the backfill and the storage refresh compare, so work begun
 * for forgotten data writes nothing back. Request methods hop to the main thread first.
 */
#include "Services/SyncService.h"

#include "Models/AppSettings.h"
#include "Platform/FreedesktopNotifier.h"
#include "Platform/UserFileMode.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/CloudDecodingError.h"
#include "Services/CloudLibraryError.h"
#include "Services/CloudMappingStore.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/SyncOutbox.h"
#include "Services/SyncTransferError.h"
#include "Utilities/JsonNumbers.h"
#include "Utilities/MainThreadTask.h"
#include "Utilities/MultipartFormBody.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"
#include "Utilities/UserDefaults.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTimeZone>
#include <QTimer>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>

#include <array>

namespace {

// followSession also compares the current status against this exact text.
const QString kSignInText = QStringLiteral("Sign in to sync screenshots to the cloud.");
const QString kUnavailableText =
    QStringLiteral("Sync is temporarily unavailable. It will retry automatically.");
// A queue file that could not be written is not asked again sooner than this.
constexpr std::chrono::milliseconds kQueueWriteRetryDelay{5000};
// One unforced registration per account in this time.
constexpr std::chrono::milliseconds kRegistrationInterval{1800 * 1000};
// The pause before the second and last registration attempt.
constexpr std::chrono::seconds kRegistrationRetryPause{5};
const QString kScreenshotsPath = QStringLiteral("/api/quillshot/screenshots");

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QString mimeType(const QString& format)
{
    // Only "png", in any case, counts as PNG. "jpg", "jpeg" and any other text are all sent as
    // image/jpeg.
    return format.toLower() == QLatin1String("png") ? QStringLiteral("image/png")
                                                    : QStringLiteral("image/jpeg");
}

// A cloud id as exactly one segment of a path: it comes from the server or from the mapping file,
// and must not be able to send an authenticated request anywhere else ("/", "?", "#" and "%" are
// encoded; the dot segments are refused).
std::optional<QString> pathSegment(const QString& id)
{
    // Example: "a/b" becomes "a%2Fb". An empty id, "." and ".." give none, and every caller then
    // refuses the request.
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) {
        return std::nullopt;
    }
    // The characters listed are left as they are. Everything else outside the unreserved set is
    // percent-encoded.
    return QString::fromLatin1(QUrl::toPercentEncoding(id, "!$&'()*+,;=:@"));
}

// The address of a path of the product API. The query, when given, is already percent-encoded.
QUrl productApiURL(const QString& path, const QString& encodedQuery = QString())
{
    QUrl url = ServiceEndpoints::productApi();
    QString prefix = url.path(QUrl::FullyEncoded);
    // Example: a base path "/v1/" plus "/api/x" gives "/v1/api/x", not "/v1//api/x".
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    // Tolerant mode keeps the base's existing percent-escapes as they are.
    url.setPath(prefix + path, QUrl::TolerantMode);
    url.setQuery(encodedQuery, QUrl::TolerantMode);
    // No fragment from the configured endpoint comes along with the request.
    url.setFragment(QString());
    return url;
}

// A query item as a form's server decodes it: "+", "&", "=" and "#" in a cursor must arrive as
// themselves.
QString queryItem(const QString& name, const QString& value)
{
    // No characters are excluded from encoding. Example: cursor "a+b=c" becomes
    // "cursor=a%2Bb%3Dc".
    return name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The device's headers come from the host name and the keyring: a line break in one would start a
// header of its own.
QByteArray headerValue(const QString& value)
{
    QString clean;
    clean.reserve(value.size());
    for (const QChar character : value) {
        // Drops each control character (carriage return, line feed, tab, NUL) and keeps everything
        // else, then encodes as UTF-8.
        if (character.category() != QChar::Other_Control) {
            clean += character;
        }
    }
    return clean.toUtf8();
}

// The fields every form of a capture carries, in the order the API reads them.
void appendCaptureFields(MultipartFormBody& form, const QString& deviceId, const QString& deviceName,
                         const QString& fileName, qint64 width, qint64 height, const QString& format)
{
    form.appendField(QStringLiteral("deviceId"), deviceId);
    form.appendField(QStringLiteral("deviceName"), deviceName);
    form.appendField(QStringLiteral("appSlug"), QStringLiteral("quillshot"));
    form.appendField(QStringLiteral("platform"), PlatformInfo::platformName());
    form.appendField(QStringLiteral("fileName"), fileName);
    form.appendField(QStringLiteral("width"), QString::number(width));
    form.appendField(QStringLiteral("height"), QString::number(height));
    form.appendField(QStringLiteral("format"), format);
}

qint64 requiredInteger(const QJsonObject& object, QLatin1String key)
{
    const std::optional<qint64> value = JsonNumbers::integer(object.value(key));
    // A missing key, a string, or a number with a fraction all throw. The message names the key.
    if (!value) {
        throw CloudDecodingError(QLatin1Char('"') + key +
                                 QStringLiteral("\" is missing or not a whole number"));
    }
    return *value;
}

QString cloudLogLine(const QString& text)
{
    return QStringLiteral("[SyncService] ") + text;
}

// The form the queue and the map compare paths in: "." and ".." resolved, no doubled slashes.
QString standardizedPath(const QUrl& fileURL)
{
    // Example: "/home/u/./shots//a.png" becomes "/home/u/shots/a.png". Both enqueueCapture and the
    // backfill pass through this, so the queue's string compare sees one path for one file.
    return QDir::cleanPath(fileURL.toLocalFile());
}

QString newCaptureId()
{
    // A random UUID, upper case, with no braces. It becomes the record's key in the queue and the
    // form's id field.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

std::unique_ptr<QIODevice> jsonBody(const QByteArray& bytes)
{
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(bytes);
    // Opened for reading, so the session can read the body from the start.
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

// What a sweep queues of a file found in the save folder, read off the main thread.
struct StrandedFile {
    QString format;
    int width = 0;
    int height = 0;
    qint64 capturedAt = 0;
    QString deviceId;

    // Runs on a pool thread. A file the image reader cannot size keeps width and height at 0. A
    // file with no valid modification time is dated now.
    static StrandedFile read(const QUrl& file)
    {
        const QFileInfo info(file.toLocalFile());
        StrandedFile stranded;
        // "jpg" files go up as "jpeg", the only other format the API knows.
        stranded.format =
            info.suffix().toLower() == QLatin1String("png") ? QStringLiteral("png") : QStringLiteral("jpeg");
        if (const auto size = SyncService::imageDimensions(file)) {
            stranded.width = size->first;
            stranded.height = size->second;
        }
        const QDateTime modified = info.lastModified();
        stranded.capturedAt =
            modified.isValid() ? modified.toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
        // The device id is read here, off the main thread, together with the rest.
        stranded.deviceId = DeviceService::currentDeviceID();
        return stranded;
    }
};

} // namespace

// Time, sleeping and timers all go through these members. armTimer's singleShot is parented to the
// application, so its callback can fire after this object is gone, and each callback checks a
// QPointer itself.
SyncService::SyncService(AccountSessionService& session, DeviceService& device, QObject* parent)
    : QObject(parent)
    , accountSession(session)
    , deviceService(device)
    , now([] { return QDateTime::currentDateTimeUtc(); })
    , pause([](std::chrono::milliseconds duration) { return QCoro::sleepFor(duration); })
    , armTimer([](std::chrono::milliseconds delay, std::function<void()> fire) {
        QTimer::singleShot(delay, QCoreApplication::instance(), std::move(fire));
    })
{
    const SettingsStore& defaults = UserDefaults::standard();
    // Sync is off unless the setting was stored as true.
    m_isSyncEnabled = defaults.boolValue(syncEnabledKey).value_or(false);
    const double seconds = defaults.numberValue(lastSyncDateKey).value_or(0);
    std::optional<QDateTime> lastSync;
    // The date is stored as seconds since the epoch. A missing value or 0 means there is no last
    // sync.
    if (seconds > 0) {
        lastSync = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), QTimeZone::utc());
    }
    setLastSyncDate(lastSync);
    // Each change of the account resets the storage figures and may clear the sign-in request.
    connect(&accountSession, &AccountSessionService::veldaneAccountIDChanged, this,
            &SyncService::followSession);
}

// ---- State ----

void SyncService::setSyncEnabled(bool enabled)
{
    // Atomic exchange: the old value decides whether anything changes. The setting is written in
    // both cases.
    const bool wasEnabled = m_isSyncEnabled.exchange(enabled);
    UserDefaults::standard().setValue(syncEnabledKey, enabled);
    if (wasEnabled == enabled) {
        return;
    }
    Q_EMIT isSyncEnabledChanged();
    // Only switching on starts work: a forced device registration and a sweep.
    if (enabled) {
        // Both start tasks of their own and return at once.
        registerDeviceIfSignedIn(QStringLiteral("sync_enabled"), true);
        catchUpSweep();
    }
}

void SyncService::setLastSyncDate(std::optional<QDateTime> date)
{
    SettingsStore& defaults = UserDefaults::standard();
    if (date) {
        // Example: 1500 ms since the epoch is stored as 1.5.
        const double seconds = double(date->toMSecsSinceEpoch()) / 1000.0;
        // Unchanged values are not written again: each write rewrites the settings file.
        if (defaults.numberValue(lastSyncDateKey) != seconds) {
            defaults.setValue(lastSyncDateKey, seconds);
        }
    } else if (defaults.contains(lastSyncDateKey)) {
        defaults.remove(lastSyncDateKey);
    }
    // The setting above is brought in line first. The signal fires only when the value in memory
    // changes.
    if (m_lastSyncDate == date) {
        return;
    }
    m_lastSyncDate = std::move(date);
    Q_EMIT lastSyncDateChanged();
}

SyncService::~SyncService() = default;

void SyncService::setSyncStatus(const SyncStatus& status)
{
    if (m_syncStatus == status) {
        return;
    }
    m_syncStatus = status;
    Q_EMIT syncStatusChanged();
}

void SyncService::setStorageFigures(qint64 used, qint64 limit, qint64 count)
{
    // Each field emits its own signal, and only when that field changed.
    if (std::exchange(m_storageUsed, used) != used) {
        Q_EMIT storageUsedChanged();
    }
    if (std::exchange(m_storageLimit, limit) != limit) {
        Q_EMIT storageLimitChanged();
    }
    if (std::exchange(m_screenshotCount, count) != count) {
        Q_EMIT screenshotCountChanged();
    }
}

QString SyncService::storageUsedFormatted() const
{
    // Example: 5242880 used of 2147483648 reads "5 MB of 2.0 GB".
    return formatBytes(m_storageUsed) + QStringLiteral(" of ") + formatBytes(m_storageLimit);
}

void SyncService::setStorageUsageState(std::optional<QDateTime> figuresDate, bool unavailable)
{
    if (m_storageFiguresDate == figuresDate && m_storageUsageUnavailable == unavailable) {
        return;
    }
    m_storageFiguresDate = std::move(figuresDate);
    m_storageUsageUnavailable = unavailable;
    Q_EMIT storageUsageStateChanged();
}

void SyncService::noteAnsweredRequest()
{
    // Clears the flag as it reads it, so one answered request triggers one refresh. A failed
    // refresh sets it again.
    if (std::exchange(m_refreshStorageAfterRequest, false)) {
        refreshStorageUsage();
    }
}

void SyncService::followSession()
{
    // The figures belonged to the previous account: zero use, the default limit, and no date.
    setStorageFigures(0, defaultStorageLimit, 0);
    setStorageUsageState(std::nullopt, false);
    m_refreshStorageAfterRequest = false;
    // Shown under the account that just signed in, the request to sign in would stay until the
    // next upload.
    if (canUpload() && m_syncStatus == SyncStatus::error(kSignInText)) {
        setSyncStatus(SyncStatus::idle());
    }
}

QCoro::Task<> SyncService::forgetAccountData()
{
    // The drain loop, the backfill and the storage refresh captured the old value, and they stop
    // before writing anything back.
    ++m_accountDataGeneration;
    // Emits only if sync was on.
    if (m_isSyncEnabled.exchange(false)) {
        Q_EMIT isSyncEnabledChanged();
    }
    UserDefaults::standard().remove(syncEnabledKey);
    setLastSyncDate(std::nullopt);
    setStorageFigures(0, defaultStorageLimit, 0);
    setStorageUsageState(std::nullopt, false);
    m_refreshStorageAfterRequest = false;
    m_lastDeviceRegistration.reset();
    // Ends any storage-full episode, so a later one can show its alert again.
    leaveStorageFullState();
    setSyncStatus(SyncStatus::idle());
    if (cloudMappingStore) {
        cloudMappingStore->clear();
    }
    // The queue is cleared last, and the task ends only once the worker has written the empty
    // file.
    if (SyncOutbox* queue = outbox) {
        auto clearing = queue->clear();
        co_await std::move(clearing);
    }
}

bool SyncService::canUpload() const
{
    return accountSession.hasValidAppSession();
}

// ---- Queueing, sweeps and registration ----

// ---- Queueing and the upload loop ----

QCoro::Task<> SyncService::enqueueCapture(QUrl fileURL, QString fileName, QString format, int width,
                                          int height, QString captureMode)
{
    SyncOutbox* queue = outbox;
    // With no outbox nothing is queued, and the uploader is not kicked.
    if (!queue) {
        co_return;
    }
    const QString path = standardizedPath(fileURL);
    // A capture is dated by when it is queued, in milliseconds since the epoch.
    const qint64 capturedAt = QDateTime::currentMSecsSinceEpoch();
    QString deviceId;
    if (MainThreadTask::isMainThread()) {
        // The identifier is read from its file, which the main thread never waits for.
        auto reading = QtConcurrent::run([] { return DeviceService::currentDeviceID(); });
        deviceId = co_await reading;
    } else {
        // Off the main thread the identifier is read in place, without a further hop.
        deviceId = DeviceService::currentDeviceID();
    }
    // The result is ignored: a refused duplicate is handled by the kick as well.
    auto queueing = queue->enqueue(newCaptureId(), path, fileName, format, width, height, capturedAt,
                                   captureMode, deviceId);
    co_await std::move(queueing);
    // Also for a refused duplicate: its record may be waiting for exactly this kick.
    kickUploader();
}

void SyncService::kickUploader()
{
    // Queued, so drain starts from the event loop after the current call returns. Its task is not
    // awaited by anyone.
    QMetaObject::invokeMethod(
        this, [this] { drain(); }, Qt::QueuedConnection);
}

QCoro::Task<> SyncService::drain()
{
    SyncOutbox* queue = outbox;
    if (!queue) {
        co_return;
    }
    const QPointer<SyncService> self(this);
    auto starting = queue->beginDrainingIfIdle();
    // Only one drain runs at a time. The guard lives on the queue's worker.
    const bool started = co_await std::move(starting);
    // A run already going asks the queue again after each record, and so takes this kick's work.
    if (!started || !self) {
        co_return;
    }
    // The guard is released even when this object is already gone, so a later drain can start.
    auto running = runDrainLoop(*queue);
    co_await std::move(running);
    auto ending = queue->endDraining();
    co_await std::move(ending);
    if (!self) {
        co_return;
    }
    // The retry timer is planned only after the guard is free, so a timer that fires finds no
    // drain running.
    auto scheduling = scheduleNextRetry();
    co_await std::move(scheduling);
    if (self) {
        Q_EMIT drainFinished();
    }
}

QCoro::Task<> SyncService::runDrainLoop(SyncOutbox& queue)
{
    const QPointer<SyncService> self(this);
    // Reset at the start of every run. Only a run that finds nothing to hand out can set it again.
    m_queueWriteFailed = false;
    if (!isSyncEnabled()) {
        co_return;
    }
    if (!canUpload()) {
        // Nothing is taken from the queue, so no record is left marked uploading.
        setSyncStatus(SyncStatus::error(kSignInText));
        co_return;
    }
    // True once a record was uploaded, refused, dated a day ahead, or dropped for a missing file.
    bool progress = false;
    const quint64 generation = m_accountDataGeneration;
    // The account's data was forgotten meanwhile: nothing of the upload may be written back.
    const auto forgotten = [&] { return !self || m_accountDataGeneration != generation; };
    for (;;) {
        const QDateTime asked = now();
        auto choosing = queue.nextReady(asked);
        // The record comes back already marked uploading in the file.
        const std::optional<OutboxRecord> record = co_await std::move(choosing);
        if (!self) {
            co_return;
        }
        if (!record) {
            // A run that ended on a refused upload or a missing file would otherwise go on
            // showing "syncing" with nothing in progress.
            const SyncStatus::Kind kind = m_syncStatus.kind;
            // Storage full is left on screen. A run that moved nothing also leaves an error as it
            // was.
            if (progress && (kind == SyncStatus::Kind::error || kind == SyncStatus::Kind::syncing)) {
                setSyncStatus(SyncStatus::idle());
            }
            // A record already due that the queue did not hand out means its file could not be
            // written.
            auto asking = queue.soonestRetryDate();
            const std::optional<QDateTime> soonest = co_await std::move(asking);
            if (self) {
                // Example: a record failed and due at 10:00:00, asked at 10:00:05 and not handed
                // out, means the write failed. scheduleNextRetry then waits at least 5 s instead
                // of firing at once.
                m_queueWriteFailed = soonest && *soonest <= asked;
            }
            co_return;
        }
        if (!isSyncEnabled() || !canUpload()) {
            // Switched off or signed out while the run went on: no attempt is counted.
            auto putting = queue.requeue(record->captureId);
            // Put back as pending, with its attempts and retry date unchanged.
            co_await std::move(putting);
            co_return;
        }
        // An existing storage-full status stays visible while later records upload.
        if (m_syncStatus.kind != SyncStatus::Kind::storageFull) {
            setSyncStatus(SyncStatus::syncing());
        }
        auto uploading = uploadRecord(*record);
        const UploadOutcome outcome = co_await std::move(uploading);
        // Past this point nothing of the outcome is written, not even to the queue.
        if (forgotten()) {
            co_return;
        }
        const QDateTime at = now();
        switch (outcome.kind) {
        case UploadOutcome::Kind::uploaded: {
            auto marking = queue.markDone(record->captureId);
            co_await std::move(marking);
            if (forgotten()) {
                co_return;
            }
            // The date is the moment the outcome was handled, not the server's time.
            setLastSyncDate(at);
            leaveStorageFullState();
            setSyncStatus(SyncStatus::idle());
            // The new cloud id is stored against the local file, so later sweeps treat the file as
            // uploaded.
            if (outcome.cloudId && cloudMappingStore) {
                cloudMappingStore->setCloudId(*outcome.cloudId, QUrl::fromLocalFile(record->filePath));
            }
            progress = true;
            continue;
        }
        case UploadOutcome::Kind::retry: {
            // A growing back-off. The run ends here, and scheduleNextRetry arms the timer for its
            // date.
            auto marking = queue.markFailed(record->captureId, false, at, outcome.reason);
            co_await std::move(marking);
            if (self) {
                setSyncStatus(SyncStatus::error(kUnavailableText));
            }
            co_return;
        }
        case UploadOutcome::Kind::permanent: {
            // Dated a day ahead. The other records are still tried in this run.
            auto marking = queue.markFailed(record->captureId, true, at, outcome.reason);
            co_await std::move(marking);
            progress = true;
            continue;
        }
        case UploadOutcome::Kind::fileMissing: {
            // Removed without remembering the path, so the file can be queued again if it comes
            // back.
            auto dropping = queue.drop(record->captureId);
            co_await std::move(dropping);
            progress = true;
            continue;
        }
        case UploadOutcome::Kind::storageFull: {
            // Dated with the normal back-off. The run stops, because further uploads would meet
            // the same answer.
            auto marking = queue.markFailed(record->captureId, false, at, QStringLiteral("storage full"));
            co_await std::move(marking);
            if (self) {
                enterStorageFullState();
            }
            co_return;
        }
        case UploadOutcome::Kind::unauthorized: {
            // No attempt is counted. The record waits as pending until a kick after sign-in.
            auto putting = queue.requeue(record->captureId);
            co_await std::move(putting);
            if (self) {
                setSyncStatus(SyncStatus::error(kSignInText));
            }
            co_return;
        }
        }
    }
}

QCoro::Task<> SyncService::scheduleNextRetry()
{
    SyncOutbox* queue = outbox;
    // One timer at a time. The flag is cleared when the timer fires, or when there is nothing to
    // wait for.
    if (!queue || m_retryScheduled) {
        co_return;
    }
    // With nothing able to upload, a timer would only find the same again, at once and for ever.
    // Switching sync on and signing in start the uploader themselves.
    if (!isSyncEnabled() || !canUpload()) {
        co_return;
    }
    // Set before the await, so a second call while the queue answers returns at once.
    m_retryScheduled = true;
    const QPointer<SyncService> self(this);
    auto asking = queue->soonestRetryDate();
    const std::optional<QDateTime> soonest = co_await std::move(asking);
    if (!self) {
        co_return;
    }
    // No failed record with a date means no timer. Pending records are started by kicks.
    if (!soonest) {
        m_retryScheduled = false;
        co_return;
    }
    // A date already past gives a delay of 0.
    qint64 delay = std::max<qint64>(0, now().msecsTo(*soonest));
    if (m_queueWriteFailed) {
        delay = std::max<qint64>(delay, kQueueWriteRetryDelay.count());
    }
    armTimer(std::chrono::milliseconds(delay), [self] {
        if (self) {
            // The flag is cleared before the kick, so the drain that follows can arm the next
            // timer.
            self->m_retryScheduled = false;
            self->kickUploader();
        }
    });
}

// ---- Storage-full episode ----

void SyncService::setStorageFullAlertPending(bool pending)
{
    // The signal fires only when the value changes.
    if (std::exchange(m_storageFullAlertPending, pending) != pending) {
        Q_EMIT storageFullAlertPendingChanged();
    }
}

void SyncService::enterStorageFullState()
{
    setSyncStatus(SyncStatus::storageFull());
    // One alert and one notification per episode. Leaving the state ends the episode.
    if (m_storageFullAlertShown) {
        return;
    }
    m_storageFullAlertShown = true;
    setStorageFullAlertPending(true);
    fireStorageFullNotification();
}

void SyncService::leaveStorageFullState()
{
    // Only the storage-full status is replaced. Any other status stays.
    if (m_syncStatus.kind == SyncStatus::Kind::storageFull) {
        setSyncStatus(SyncStatus::idle());
    }
    m_storageFullAlertShown = false;
    setStorageFullAlertPending(false);
}

void SyncService::acknowledgeStorageFullAlert()
{
    // Hides the pending alert but keeps the episode running, so no new alert comes until storage
    // is no longer full.
    setStorageFullAlertPending(false);
}

void SyncService::setNotifier(std::unique_ptr<DesktopNotifier> notifier)
{
    m_notifier = std::move(notifier);
}

void SyncService::fireStorageFullNotification()
{
    // A desktop notifier is created on first use, unless one was set beforehand.
    if (!m_notifier) {
        m_notifier = std::make_unique<FreedesktopNotifier>();
    }
    m_notifier->show(QStringLiteral("quillshot.storage_full"), QStringLiteral("Quillshot"),
                     QStringLiteral("Cloud storage is full. Open your account to manage and free up space."));
}

// ---- Sweeps ----

void SyncService::startPeriodicSweep(int intervalSeconds)
{
    // Only the first call starts a loop. The intervals of later calls are ignored.
    if (std::exchange(m_periodicSweepStarted, true)) {
        return;
    }
    periodicSweep(std::chrono::seconds(intervalSeconds));
}

QCoro::Task<> SyncService::periodicSweep(std::chrono::milliseconds interval)
{
    const QPointer<SyncService> self(this);
    // A copy: the loop may outlive the engine.
    const auto sleep = pause;
    for (;;) {
        // Sleeps first: the launch runs a sweep of its own.
        auto sleeping = sleep(interval);
        co_await std::move(sleeping);
        if (!self) {
            co_return;
        }
        // Queued through catchUpSweep, so each sweep starts from the event loop.
        self->catchUpSweep();
    }
}

void SyncService::catchUpSweep()
{
    // Each call queues its own sweep. Calls close together run one after another, and the queue
    // refuses anything already known.
    QMetaObject::invokeMethod(
        this, [this] { performSweep(); }, Qt::QueuedConnection);
}

QCoro::Task<> SyncService::performSweep()
{
    SyncOutbox* queue = outbox;
    if (!queue) {
        co_return;
    }
    const QPointer<SyncService> self(this);
    // Records that an ended process or run left marked uploading go back to pending before the
    // kick below.
    auto rearming = queue->rearmInterrupted();
    co_await std::move(rearming);
    if (!self) {
        co_return;
    }
    // With no app settings there is no save folder to look through. Only the rearm and the kick
    // happen.
    if (appSettings) {
        auto backfilling = backfillStrandedFiles(appSettings->savePathURL(), *queue);
        co_await std::move(backfilling);
        if (!self) {
            co_return;
        }
    }
    // The kick comes after every file is queued, once per sweep and not once per file.
    kickUploader();
    Q_EMIT sweepFinished();
}

QCoro::Task<> SyncService::backfillStrandedFiles(QUrl folder, SyncOutbox& queue)
{
    const QPointer<SyncService> self(this);
    const quint64 generation = m_accountDataGeneration;
    // The folder is listed on a pool thread.
    auto listing = QtConcurrent::run([folder] { return FileService::screenshots(folder); });
    const QList<QUrl> files = co_await listing;
    for (const QUrl& file : files) {
        // What it found was judged against the data forgotten since.
        if (!self || m_accountDataGeneration != generation) {
            co_return;
        }
        const QString path = standardizedPath(file);
        auto checking = queue.isSyncedOrTracked(path);
        const bool known = co_await std::move(checking);
        // Known paths are skipped. A destroyed service leaves the loop at the check above on the
        // next round.
        if (known || !self) {
            continue;
        }
        // A file the mapping already ties to a cloud id is recorded as uploaded instead of being
        // sent again.
        if (cloudMappingStore && cloudMappingStore->cloudId(file)) {
            auto marking = queue.markPathSynced(path);
            co_await std::move(marking);
            continue;
        }
        // Read on a pool thread: the image size, the modification time and the device id.
        auto reading = QtConcurrent::run([file] { return StrandedFile::read(file); });
        const StrandedFile stranded = co_await reading;
        // Refused duplicates are dropped silently by the queue.
        auto queueing =
            queue.enqueue(newCaptureId(), path, file.fileName(), stranded.format, stranded.width,
                          stranded.height, stranded.capturedAt, QStringLiteral("capture"), stranded.deviceId);
        co_await std::move(queueing);
    }
}

// ---- Device registration ----

void SyncService::registerDeviceIfSignedIn(const QString& trigger, bool force)
{
    // The task is started and not awaited.
    registerDevice(trigger, force);
}

QCoro::Task<> SyncService::registerDevice(QString trigger, bool force)
{
    // Any other thread hands the whole call to the main thread and waits there for it to finish.
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<void>([=, this] { return registerDevice(trigger, force); });
        co_return co_await std::move(onMain);
    }
    if (!canUpload()) {
        co_return;
    }
    // With no account id, the empty string is the key.
    const QString accountId = accountSession.veldaneAccountID().value_or(QString());
    // Launch, sign-in and a token refresh come close together: while one registration of the
    // account is out, the others are answered by it.
    if (!force && m_registrationsInFlight.value(accountId) > 0) {
        // Each account's count of outstanding registrations. Only a forced registration goes out
        // alongside one already running.
        co_return;
    }
    // A time in the future (the clock was set back) counts as recent.
    if (!force && m_lastDeviceRegistration && m_lastDeviceRegistration->first == accountId &&
        m_lastDeviceRegistration->second.msecsTo(now()) < kRegistrationInterval.count()) {
        // Example: registered at 10:00, now 10:20 gives 1200000 ms, which is under 1800000, so the
        // call is skipped. At 10:31 it goes ahead.
        co_return;
    }
    const QPointer<SyncService> self(this);
    ++m_registrationsInFlight[accountId];
    // Runs however the coroutine ends, including every co_return. An account whose count reaches 0
    // leaves the map.
    const auto landed = qScopeGuard([self, accountId] {
        if (self && --self->m_registrationsInFlight[accountId] <= 0) {
            self->m_registrationsInFlight.remove(accountId);
        }
    });
    QNetworkRequest request =
        SyncURLSession::request(productApiURL(QStringLiteral("/api/quillshot/devices")));
    request.setRawHeader("Content-Type", "application/json");
    // The headers are gathered on a pool thread. None means there is no session authorization.
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        co_return;
    }
    // Built once. Each attempt sends a fresh buffer over the same bytes.
    const QByteArray body = QJsonDocument(QJsonObject{
                                              {QStringLiteral("deviceId"), authorized->deviceId},
                                              {QStringLiteral("deviceName"), authorized->deviceName},
                                              {QStringLiteral("platform"), PlatformInfo::platformName()},
                                              {QStringLiteral("appVersion"), deviceService.appVersion()},
                                          })
                                .toJson(QJsonDocument::Compact);
    const auto sleep = pause;
    const QString attemptOf = QStringLiteral(", trigger ") + trigger + QStringLiteral(", attempt ");
    // A second attempt follows only a transfer error or a 5xx answer.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempt == 2) {
            auto pausing = sleep(kRegistrationRetryPause);
            co_await std::move(pausing);
            if (!self) {
                co_return;
            }
        }
        // The throttle counts from the request: an answer that took long is no reason to send
        // sooner.
        const QDateTime requestedAt = now();
        auto sending = SyncURLSession::shared().send(authorized->request, "POST", jsonBody(body));
        SyncURLSession::Answer answer;
        try {
            answer = co_await std::move(sending);
        } catch (const SyncTransferError& error) {
            DiagnosticLog::warn(cloudLogLine(QStringLiteral("device registration error (trigger ") + trigger +
                                             QStringLiteral(", attempt ") + QString::number(attempt) +
                                             QStringLiteral("): ") + error.description()));
            continue;
        }
        // An answer with no status ends the registration, with no retry.
        if (!self || !answer.status) {
            co_return;
        }
        const int status = *answer.status;
        if (isSuccess(status)) {
            // Records the account and the time the request went out, for the throttle above.
            m_lastDeviceRegistration = std::pair(accountId, requestedAt);
            noteAnsweredRequest();
            co_return;
        }
        // Any status below 500 that is not 2xx, such as 400 or 404, is logged and not retried.
        if (status < 500) {
            DiagnosticLog::warn(cloudLogLine(QStringLiteral("device registration rejected (HTTP ") +
                                             QString::number(status) + QStringLiteral(", trigger ") +
                                             trigger + QLatin1Char(')')));
            co_return;
        }
        DiagnosticLog::warn(cloudLogLine(QStringLiteral("device registration failed (HTTP ") +
                                         QString::number(status) + attemptOf + QString::number(attempt) +
                                         QLatin1Char(')')));
    }
}

// ---- Request set-up ----

bool SyncService::applySyncHeaders(QNetworkRequest& request) const
{
    // Without the session's authorization, no device headers are added at all.
    if (!accountSession.applyAuthorization(request)) {
        return false;
    }
    // Every header value goes through headerValue, so no control character reaches the request.
    request.setRawHeader("X-Device-Id", headerValue(DeviceService::currentDeviceID()));
    request.setRawHeader("X-Device-Name", headerValue(deviceService.currentDeviceName()));
    request.setRawHeader("X-Client-Platform", headerValue(PlatformInfo::platformName()));
    return true;
}

QCoro::Task<std::optional<SyncService::Authorized>> SyncService::authorize(QNetworkRequest request) const
{
    // The request is copied into the pool job, and the job adds the headers. The device id and
    // name that go into the headers are also returned, for the form.
    auto reading = QtConcurrent::run([this, request]() mutable -> std::optional<Authorized> {
        if (!applySyncHeaders(request)) {
            return std::nullopt;
        }
        return Authorized{request, DeviceService::currentDeviceID(), deviceService.currentDeviceName()};
    });
    co_return co_await reading;
}

// ---- Requests ----

QCoro::Task<SyncService::UploadOutcome> SyncService::uploadRecord(OutboxRecord record)
{
    // Any other thread hands the upload to the main thread and waits for its outcome.
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<UploadOutcome>([this, record] { return uploadRecord(record); });
        co_return co_await std::move(onMain);
    }
    // Opened before anything else: an unreadable file is missing, whoever is signed in. The
    // image is read from it while the request goes out.
    auto file = std::make_unique<QFile>(record.filePath);
    // Opened first: a file that cannot be opened is fileMissing, and it is dropped from the queue.
    if (!file->open(QIODevice::ReadOnly)) {
        co_return UploadOutcome::fileMissing();
    }
    auto form = std::make_unique<MultipartFormBody>();
    QNetworkRequest request = SyncURLSession::request(productApiURL(kScreenshotsPath));
    request.setRawHeader("Content-Type", form->contentType());
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        // The record goes back to pending in the loop, and no attempt is counted.
        co_return UploadOutcome::unauthorized();
    }
    form->appendField(QStringLiteral("id"), record.captureId);
    // The device id recorded when the capture was queued wins. An empty one falls back to the
    // current device.
    appendCaptureFields(*form, record.deviceId.isEmpty() ? authorized->deviceId : record.deviceId,
                        authorized->deviceName, record.fileName, record.width, record.height, record.format);
    form->appendField(QStringLiteral("captureMode"), record.captureMode);
    form->appendField(QStringLiteral("capturedAt"), QString::number(record.capturedAt));
    // The open file moves into the form, so no copy of the image is held in memory.
    form->appendFile(QStringLiteral("image"), record.fileName, mimeType(record.format), std::move(file));
    form->finish();

    SyncURLSession::Answer answer;
    try {
        auto sending = SyncURLSession::shared().send(authorized->request, "POST", std::move(form));
        answer = co_await std::move(sending);
    } catch (const SyncTransferError& error) {
        // A transfer error counts as a retry, with the back-off.
        co_return UploadOutcome::retry(error.description());
    }
    if (!answer.status) {
        co_return UploadOutcome::retry(QStringLiteral("no response"));
    }
    const int status = *answer.status;
    const QString reason = QStringLiteral("HTTP ") + QString::number(status);
    // Only 200 and 201 can count as uploaded. Other 2xx codes, such as 204, reach the last branch
    // and count as permanent.
    if (status == 200 || status == 201) {
        // Only the API's own result says the capture arrived: a captive portal's page or an empty
        // body under a 2xx came from something else, and the capture has to go again.
        const QJsonValue id = QJsonDocument::fromJson(answer.body).object().value(QLatin1String("id"));
        // The answer must be a JSON object with a non-empty string id.
        if (id.isString() && !id.toString().isEmpty()) {
            noteAnsweredRequest();
            co_return UploadOutcome::uploaded(id.toString());
        }
        DiagnosticLog::warn(cloudLogLine(QStringLiteral("upload answered HTTP %1 without an upload result "
                                                        "for capture ")
                                             .arg(status) +
                                         record.captureId));
        co_return UploadOutcome::retry(reason + QStringLiteral(" without an upload result"));
    }
    // 401 is requeued without counting an attempt.
    if (status == 401) {
        co_return UploadOutcome::unauthorized();
    }
    // 413 starts the storage-full episode.
    if (status == 413) {
        co_return UploadOutcome::storageFull();
    }
    // Timeout, rate limiting and any 5xx are retried with the back-off.
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
        co_return UploadOutcome::retry(reason);
    }
    // Anything else, such as 400, 404 or a redirect, is dated a day ahead.
    DiagnosticLog::warn(cloudLogLine(QStringLiteral("upload rejected (HTTP %1) for capture ").arg(status) +
                                     record.captureId));
    co_return UploadOutcome::permanent(reason);
}

QCoro::Task<> SyncService::pushToClipboard(QByteArray imageData, QString format, int width, int height,
                                           QString fileName)
{
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<void>(
            [=, this] { return pushToClipboard(imageData, format, width, height, fileName); });
        co_return co_await std::move(onMain);
    }
    // With sync off or no session, nothing is sent and nothing is reported.
    if (!isSyncEnabled() || !canUpload()) {
        co_return;
    }
    auto form = std::make_unique<MultipartFormBody>();
    QNetworkRequest request =
        SyncURLSession::request(productApiURL(QStringLiteral("/api/quillshot/clipboard")));
    request.setRawHeader("Content-Type", form->contentType());
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        co_return;
    }
    appendCaptureFields(*form, authorized->deviceId, authorized->deviceName, fileName, width, height, format);
    // The image goes from memory here, not from a file.
    form->appendFile(QStringLiteral("image"), fileName, mimeType(format), imageData);
    form->finish();

    try {
        auto sending = SyncURLSession::shared().send(authorized->request, "PUT", std::move(form));
        const SyncURLSession::Answer answer = co_await std::move(sending);
        // With no status, nothing is logged or tracked.
        if (!answer.status) {
            co_return;
        }
        if (isSuccess(*answer.status)) {
            noteAnsweredRequest();
            co_return;
        }
        // A refused push is logged and tracked, but the sync status is left as it was.
        DiagnosticLog::warn(
            cloudLogLine(QStringLiteral("Clipboard push failed (HTTP %1)").arg(*answer.status)));
        Analytics::track(QStringLiteral("error_sync_clipboard_push"),
                         {{QStringLiteral("status_code"), *answer.status}});
    } catch (const SyncTransferError& error) {
        DiagnosticLog::error(cloudLogLine(QStringLiteral("Clipboard push error: ") + error.description()));
        Analytics::track(QStringLiteral("error_sync_clipboard_push"),
                         {{QStringLiteral("error"), error.description()}});
    }
}

QCoro::Task<bool> SyncService::replaceScreenshot(QString id, QByteArray imageData, QString fileName,
                                                 int width, int height, QString format)
{
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<bool>(
            [=, this] { return replaceScreenshot(id, imageData, fileName, width, height, format); });
        co_return co_await std::move(onMain);
    }
    // With sync off, the call returns false and the status stays as it was.
    if (!isSyncEnabled()) {
        co_return false;
    }
    if (!canUpload()) {
        setSyncStatus(SyncStatus::error(kSignInText));
        co_return false;
    }
    // Set before the id check. The id check sets an error itself if it fails.
    setSyncStatus(SyncStatus::syncing());
    const std::optional<QString> segment = pathSegment(id);
    if (!segment) {
        // Left at "syncing", the status would claim a replace that never started.
        DiagnosticLog::warn(
            cloudLogLine(QStringLiteral("replaceScreenshot refused an invalid screenshot id")));
        setSyncStatus(SyncStatus::error(QStringLiteral("Replace failed (invalid screenshot id)")));
        co_return false;
    }
    auto form = std::make_unique<MultipartFormBody>();
    QNetworkRequest request =
        SyncURLSession::request(productApiURL(kScreenshotsPath + QLatin1Char('/') + *segment));
    request.setRawHeader("Content-Type", form->contentType());
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        setSyncStatus(SyncStatus::error(kSignInText));
        co_return false;
    }
    appendCaptureFields(*form, authorized->deviceId, authorized->deviceName, fileName, width, height, format);
    form->appendFile(QStringLiteral("image"), fileName, mimeType(format), imageData);
    form->finish();

    SyncURLSession::Answer answer;
    try {
        auto sending = SyncURLSession::shared().send(authorized->request, "PUT", std::move(form));
        answer = co_await std::move(sending);
    } catch (const SyncTransferError& error) {
        DiagnosticLog::error(cloudLogLine(QStringLiteral("replaceScreenshot error: ") + error.description()));
        setSyncStatus(SyncStatus::error(statusMessage(error)));
        co_return false;
    }
    // Only a 2xx counts. Success also sets the last sync date and clears the status.
    if (answer.status && isSuccess(*answer.status)) {
        setLastSyncDate(QDateTime::currentDateTimeUtc());
        setSyncStatus(SyncStatus::idle());
        noteAnsweredRequest();
        co_return true;
    }
    // No status gives -1, and the text becomes "Replace failed (HTTP -1)".
    const int status = answer.status.value_or(-1);
    DiagnosticLog::warn(cloudLogLine(QStringLiteral("replaceScreenshot failed (HTTP %1)").arg(status)));
    // Example: 503 shows the unavailable text. 404 has no text of its own and gives "Replace
    // failed (HTTP 404)".
    setSyncStatus(SyncStatus::error(
        statusMessage(status).value_or(QStringLiteral("Replace failed (HTTP %1)").arg(status))));
    co_return false;
}

QCoro::Task<CloudScreenshotPage> SyncService::listCloudScreenshots(std::optional<QString> cursor, int limit)
{
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<CloudScreenshotPage>(
            [=, this] { return listCloudScreenshots(cursor, limit); });
        co_return co_await std::move(onMain);
    }
    if (!canUpload()) {
        // Signed out throws, instead of returning an empty page.
        throw CloudLibraryError::signedOut();
    }
    // Example: limit 50 with cursor "a+b" gives "limit=50&cursor=a%2Bb". An empty cursor is left
    // out.
    QString query = queryItem(QStringLiteral("limit"), QString::number(limit));
    if (cursor && !cursor->isEmpty()) {
        query += QLatin1Char('&') + queryItem(QStringLiteral("cursor"), *cursor);
    }
    const QUrl url = productApiURL(kScreenshotsPath, query);
    // An address that does not come out valid throws a transport error before anything is sent.
    if (!url.isValid()) {
        throw CloudLibraryError::transport();
    }
    QNetworkRequest request = SyncURLSession::request(url);
    request.setRawHeader("Accept", "application/json");
    auto fetching = fetchLibrary(request, {.deadline = libraryAnswerDeadline});
    const QByteArray body = co_await std::move(fetching);
    // A page is up to a mebibyte of JSON: read on a pool thread, its error brought back whole.
    QFuture<std::pair<CloudScreenshotPage, std::exception_ptr>> decoding = QtConcurrent::run([body] {
        try {
            return std::pair(CloudScreenshotPage::decode(body), std::exception_ptr());
        } catch (...) {
            return std::pair(CloudScreenshotPage(), std::current_exception());
        }
    });
    auto [page, failure] = co_await decoding;
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return page;
}

qint64 SyncService::imageAnswerLimit(qint64 width, qint64 height)
{
    constexpr qint64 fileParts = 1024 * 1024;
    constexpr qint64 bytesPerPixel = 8;
    // Out-of-range or non-positive sizes get the ceiling. Comparing the pixel count with (ceiling
    // - 1 MiB) / 8 keeps the sum no larger than the ceiling.
    if (width <= 0 || height <= 0 || width > imageAnswerCeiling || height > imageAnswerCeiling ||
        width * height > (imageAnswerCeiling - fileParts) / bytesPerPixel) {
        return imageAnswerCeiling;
    }
    // Example: 1920x1080 gives 2073600 * 8 + 1048576 = 17637376 bytes.
    return width * height * bytesPerPixel + fileParts;
}

QString SyncService::downloadsFolder()
{
    // The downloads live under the generic cache location.
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/Quillshot/downloads");
}

bool SyncService::isDownloadFileName(const QString& fileName)
{
    // QTemporaryFile puts six letters or digits in place of the template's "XXXXXX".
    static const QRegularExpression name(QStringLiteral("^image-[A-Za-z0-9]{6}$"));
    // Example: "image-a1B2c3" matches. "image-abc" and "image-a1B2c3.png" do not.
    return name.match(fileName).hasMatch();
}

QCoro::Task<std::shared_ptr<QTemporaryFile>> SyncService::fetchCloudImage(QString id, qint64 maximumBytes)
{
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<std::shared_ptr<QTemporaryFile>>(
            [=, this] { return fetchCloudImage(id, maximumBytes); });
        co_return co_await std::move(onMain);
    }
    // The folder and the file are created on a pool thread. A file that cannot be opened gives
    // null.
    QFuture<std::shared_ptr<QTemporaryFile>> creating = QtConcurrent::run([] {
        const QString folder = downloadsFolder();
        UserFileMode::makeFolders(folder);
        auto file = std::make_shared<QTemporaryFile>(folder + QLatin1Char('/') + downloadFileTemplate);
        if (!file->open()) {
            return std::shared_ptr<QTemporaryFile>();
        }
        // Made here, used and dropped on the main thread.
        file->moveToThread(QCoreApplication::instance()->thread());
        return file;
    });
    std::shared_ptr<QTemporaryFile> file = co_await creating;
    if (!file) {
        // Thrown before any request is made.
        throw SyncTransferError::notWritten(QStringLiteral("no temporary file in the cache folder"));
    }
    auto fetching =
        fetchCloudBytes(std::move(id), QStringLiteral("image"),
                        {.maximumBytes = std::min(maximumBytes, imageAnswerCeiling), .file = file.get()});
    co_await std::move(fetching);
    co_return file;
}

QCoro::Task<QByteArray> SyncService::fetchCloudThumbnail(QString id)
{
    // Does not hop to the main thread itself. fetchCloudBytes does that.
    return fetchCloudBytes(std::move(id), QStringLiteral("thumbnail"),
                           {.maximumBytes = thumbnailAnswerBytes, .deadline = libraryAnswerDeadline});
}

QCoro::Task<QByteArray> SyncService::fetchCloudBytes(QString id, QString suffix,
                                                     SyncURLSession::Limits limits)
{
    if (!MainThreadTask::isMainThread()) {
        auto onMain =
            MainThreadTask::run<QByteArray>([=, this] { return fetchCloudBytes(id, suffix, limits); });
        co_return co_await std::move(onMain);
    }
    if (!canUpload()) {
        throw CloudLibraryError::signedOut();
    }
    const std::optional<QString> segment = pathSegment(id);
    if (!segment) {
        throw CloudLibraryError::transport();
    }
    // Example: id "abc" with suffix "image" gives ".../api/quillshot/screenshots/abc/image".
    const QUrl url =
        productApiURL(kScreenshotsPath + QLatin1Char('/') + *segment + QLatin1Char('/') + suffix);
    if (!url.isValid()) {
        throw CloudLibraryError::transport();
    }
    auto fetching = fetchLibrary(SyncURLSession::request(url), limits);
    co_return co_await std::move(fetching);
}

QCoro::Task<QByteArray> SyncService::fetchLibrary(QNetworkRequest request, SyncURLSession::Limits limits)
{
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        throw CloudLibraryError::signedOut();
    }
    auto sending = SyncURLSession::shared().send(authorized->request, "GET", nullptr, limits);
    const SyncURLSession::Answer answer = co_await std::move(sending);
    // No status becomes a transport error. 401 means signed out. Any other non-2xx carries its
    // status.
    if (!answer.status) {
        throw CloudLibraryError::transport();
    }
    if (*answer.status == 401) {
        throw CloudLibraryError::signedOut();
    }
    if (!isSuccess(*answer.status)) {
        throw CloudLibraryError::server(*answer.status);
    }
    // Only a successful answer can trigger a storage refresh that is still owed.
    noteAnsweredRequest();
    co_return answer.body;
}

QCoro::Task<> SyncService::refreshStorageUsage()
{
    if (!MainThreadTask::isMainThread()) {
        // Any other thread hands the refresh to the main thread and waits for it.
        auto onMain = MainThreadTask::run<void>([this] { return refreshStorageUsage(); });
        co_return co_await std::move(onMain);
    }
    if (!canUpload()) {
        co_return;
    }
    const QPointer<SyncService> self(this);
    // The account and the generation are captured now. stillAsked compares them after every await.
    const std::optional<QString> account = accountSession.veldaneAccountID();
    const quint64 generation = m_accountDataGeneration;
    // The figures are the account's they were asked for: another account, or none, by the time
    // the answer comes takes nothing of it.
    const auto stillAsked = [&] {
        return self && accountSession.veldaneAccountID() == account && m_accountDataGeneration == generation;
    };
    // The device id lives in the keyring, which is never asked on the main thread.
    auto readingId = QtConcurrent::run([] { return DeviceService::currentDeviceID(); });
    const QString deviceId = co_await readingId;
    if (!stillAsked()) {
        co_return;
    }
    QNetworkRequest request = SyncURLSession::request(productApiURL(
        QStringLiteral("/api/quillshot/storage"), queryItem(QStringLiteral("deviceId"), deviceId)));
    request.setRawHeader("Accept", "application/json");
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!stillAsked()) {
        co_return;
    }
    // The old figures and their date stay, marked unavailable. No refresh is owed after an
    // answered request.
    if (!authorized) {
        // Nothing is sent without the session's headers: the figures are as unknown as after a
        // failed request.
        setStorageUsageState(m_storageFiguresDate, true);
        co_return;
    }
    std::optional<std::array<qint64, 3>> figures;
    try {
        auto sending = SyncURLSession::shared().send(authorized->request, "GET");
        const SyncURLSession::Answer answer = co_await std::move(sending);
        // Only a 200 is read. Any other status leaves figures empty, the same as an error.
        if (answer.status == 200) {
            const QJsonDocument document = QJsonDocument::fromJson(answer.body);
            if (!document.isObject()) {
                throw CloudDecodingError(QStringLiteral("the answer is not a JSON object"));
            }
            const QJsonObject object = document.object();
            // All three keys are required. One missing or fractional key throws, is logged, and
            // leaves no figures.
            figures = {requiredInteger(object, QLatin1String("used")),
                       requiredInteger(object, QLatin1String("limit")),
                       requiredInteger(object, QLatin1String("screenshotCount"))};
        }
    } catch (const AppError& error) {
        DiagnosticLog::warn(
            cloudLogLine(QStringLiteral("refreshStorageUsage failed: ") + error.description()));
    }
    if (!stillAsked()) {
        co_return;
    }
    if (!figures) {
        // Whatever figures there are stay, with their date; the view says they are not current.
        setStorageUsageState(m_storageFiguresDate, true);
        m_refreshStorageAfterRequest = true;
        co_return;
    }
    setStorageFigures((*figures)[0], (*figures)[1], (*figures)[2]);
    // The figures are dated now(), the time the answer was handled.
    setStorageUsageState(now(), false);
    m_refreshStorageAfterRequest = false;
}

// ---- Texts and helpers ----

std::optional<QString> SyncService::statusMessage(int httpStatus)
{
    // Example: 401 gives the sign-in text, 503 gives the unavailable text, and 404 gives none.
    if (httpStatus == 401) {
        return QStringLiteral("Your sign-in expired. Sign in again to keep syncing.");
    }
    if (httpStatus >= 500) {
        return QStringLiteral("Sync is temporarily unavailable. It will retry on your next capture.");
    }
    return std::nullopt;
}

QString SyncService::statusMessage(const std::exception& error)
{
    // Offline, cancelled and insecure each have a text. Kind other falls through to the generic
    // texts below.
    if (const auto* transfer = dynamic_cast<const SyncTransferError*>(&error)) {
        switch (transfer->kind()) {
        case SyncTransferError::Kind::offline:
            return QStringLiteral("You're offline. Sync will resume when you're back online.");
        case SyncTransferError::Kind::cancelled:
            return QStringLiteral("Sync was interrupted. It will retry on your next capture.");
        case SyncTransferError::Kind::insecure:
            return QStringLiteral("Couldn't make a secure connection. Sync will retry on your next capture.");
        case SyncTransferError::Kind::other:
            break;
        }
    }
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        return QStringLiteral("Sync failed: ") + appError->description();
    }
    return QStringLiteral("Sync failed: ") + QString::fromUtf8(error.what());
}

// Binary steps with decimal names. Example: 1610612736 gives "1.5 GB", 5242880 gives "5 MB", and
// 2048 gives "2 KB".
QString SyncService::formatBytes(qint64 bytes)
{
    const double x = double(bytes);
    if (x / 1073741824.0 >= 1) {
        return QString::asprintf("%.1f GB", x / 1073741824.0);
    }
    if (x / 1048576.0 >= 1) {
        return QString::asprintf("%.0f MB", x / 1048576.0);
    }
    return QString::asprintf("%.0f KB", x / 1024.0);
}

std::optional<std::pair<int, int>> SyncService::imageDimensions(const QUrl& fileURL)
{
    // Only local files are read. Any other URL gives none.
    if (!fileURL.isLocalFile()) {
        return std::nullopt;
    }
    QImageReader reader(fileURL.toLocalFile());
    const QSize size = reader.size();
    // An unreadable file or an unsupported format gives an invalid size, and so none.
    if (!size.isValid()) {
        return std::nullopt;
    }
    return std::pair(size.width(), size.height());
}
