#include "Services/SyncService.h"

#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/CloudDecodingError.h"
#include "Services/CloudLibraryError.h"
#include "Services/DeviceService.h"
#include "Services/DiagnosticLog.h"
#include "Services/SyncTransferError.h"
#include "Utilities/JsonNumbers.h"
#include "Utilities/MainThreadTask.h"
#include "Utilities/MultipartFormBody.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServiceEndpoints.h"
#include "Utilities/UserDefaults.h"

#include <QFile>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

const QString kSignInText = QStringLiteral("Sign in to sync screenshots to the cloud.");
const QString kScreenshotsPath = QStringLiteral("/api/quillshot/screenshots");

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

QString mimeType(const QString& format)
{
    return format.toLower() == QLatin1String("png") ? QStringLiteral("image/png")
                                                    : QStringLiteral("image/jpeg");
}

// A cloud id as exactly one segment of a path: it comes from the server or from the mapping file,
// and must not be able to send an authenticated request anywhere else ("/", "?", "#" and "%" are
// encoded; the dot segments are refused).
std::optional<QString> pathSegment(const QString& id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) {
        return std::nullopt;
    }
    return QString::fromLatin1(QUrl::toPercentEncoding(id, "!$&'()*+,;=:@"));
}

// The address of a path of the product API. The query, when given, is already percent-encoded.
QUrl productApiURL(const QString& path, const QString& encodedQuery = QString())
{
    QUrl url = ServiceEndpoints::productApi();
    QString prefix = url.path(QUrl::FullyEncoded);
    while (prefix.endsWith(QLatin1Char('/'))) {
        prefix.chop(1);
    }
    url.setPath(prefix + path, QUrl::TolerantMode);
    url.setQuery(encodedQuery, QUrl::TolerantMode);
    url.setFragment(QString());
    return url;
}

// A query item as a form's server decodes it: "+", "&", "=" and "#" in a cursor must arrive as
// themselves.
QString queryItem(const QString& name, const QString& value)
{
    return name + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The device's headers come from the host name and the keyring: a line break in one would start a
// header of its own.
QByteArray headerValue(const QString& value)
{
    QString clean;
    clean.reserve(value.size());
    for (const QChar character : value) {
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

} // namespace

SyncService::SyncService(AccountSessionService& session, DeviceService& device, QObject* parent)
    : QObject(parent)
    , accountSession(session)
    , deviceService(device)
{
    const SettingsStore& defaults = UserDefaults::standard();
    m_isSyncEnabled = defaults.boolValue(syncEnabledKey).value_or(false);
    const double seconds = defaults.numberValue(lastSyncDateKey).value_or(0);
    std::optional<QDateTime> lastSync;
    if (seconds > 0) {
        lastSync = QDateTime::fromMSecsSinceEpoch(qint64(seconds * 1000.0), QTimeZone::utc());
    }
    setLastSyncDate(lastSync);
}

// ---- State ----

void SyncService::setSyncEnabled(bool enabled)
{
    const bool wasEnabled = m_isSyncEnabled.exchange(enabled);
    UserDefaults::standard().setValue(syncEnabledKey, enabled);
    if (wasEnabled == enabled) {
        return;
    }
    Q_EMIT isSyncEnabledChanged();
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
        const double seconds = double(date->toMSecsSinceEpoch()) / 1000.0;
        // Unchanged values are not written again: each write rewrites the settings file.
        if (defaults.numberValue(lastSyncDateKey) != seconds) {
            defaults.setValue(lastSyncDateKey, seconds);
        }
    } else if (defaults.contains(lastSyncDateKey)) {
        defaults.remove(lastSyncDateKey);
    }
    if (m_lastSyncDate == date) {
        return;
    }
    m_lastSyncDate = std::move(date);
    Q_EMIT lastSyncDateChanged();
}

void SyncService::setSyncStatus(const SyncStatus& status)
{
    if (m_syncStatus == status) {
        return;
    }
    const bool filled =
        status.kind == SyncStatus::Kind::storageFull && m_syncStatus.kind != SyncStatus::Kind::storageFull;
    m_syncStatus = status;
    Q_EMIT syncStatusChanged();
    if (filled && !m_storageFullAlertPending) {
        m_storageFullAlertPending = true;
        Q_EMIT storageFullAlertPendingChanged();
    }
}

void SyncService::acknowledgeStorageFullAlert()
{
    if (!m_storageFullAlertPending) {
        return;
    }
    m_storageFullAlertPending = false;
    Q_EMIT storageFullAlertPendingChanged();
}

void SyncService::setStorageFigures(qint64 used, qint64 limit, qint64 count)
{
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
    return formatBytes(m_storageUsed) + QStringLiteral(" of ") + formatBytes(m_storageLimit);
}

bool SyncService::canUpload() const
{
    return accountSession.hasValidAppSession();
}

// ---- Queueing, sweeps and registration ----

QCoro::Task<> SyncService::enqueueCapture(QUrl, QString, QString, int, int, QString)
{
    co_return;
}

void SyncService::startPeriodicSweep(int) {}

void SyncService::catchUpSweep() {}

void SyncService::registerDeviceIfSignedIn(const QString&, bool) {}

// ---- Request set-up ----

bool SyncService::applySyncHeaders(QNetworkRequest& request) const
{
    if (!accountSession.applyAuthorization(request)) {
        return false;
    }
    request.setRawHeader("X-Device-Id", headerValue(DeviceService::currentDeviceID()));
    request.setRawHeader("X-Device-Name", headerValue(deviceService.currentDeviceName()));
    request.setRawHeader("X-Client-Platform", headerValue(PlatformInfo::platformName()));
    return true;
}

QCoro::Task<std::optional<SyncService::Authorized>> SyncService::authorize(QNetworkRequest request) const
{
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
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<UploadOutcome>([this, record] { return uploadRecord(record); });
        co_return co_await std::move(onMain);
    }
    // Opened before anything else: an unreadable file is missing, whoever is signed in. The
    // image is read from it while the request goes out.
    auto file = std::make_unique<QFile>(record.filePath);
    if (!file->open(QIODevice::ReadOnly)) {
        co_return UploadOutcome::fileMissing();
    }
    auto form = std::make_unique<MultipartFormBody>();
    QNetworkRequest request = SyncURLSession::request(productApiURL(kScreenshotsPath));
    request.setRawHeader("Content-Type", form->contentType());
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        co_return UploadOutcome::unauthorized();
    }
    form->appendField(QStringLiteral("id"), record.captureId);
    appendCaptureFields(*form, record.deviceId.isEmpty() ? authorized->deviceId : record.deviceId,
                        authorized->deviceName, record.fileName, record.width, record.height, record.format);
    form->appendField(QStringLiteral("captureMode"), record.captureMode);
    form->appendField(QStringLiteral("capturedAt"), QString::number(record.capturedAt));
    form->appendFile(QStringLiteral("image"), record.fileName, mimeType(record.format), std::move(file));
    form->finish();

    SyncURLSession::Answer answer;
    try {
        auto sending = SyncURLSession::shared().send(authorized->request, "POST", std::move(form));
        answer = co_await std::move(sending);
    } catch (const SyncTransferError& error) {
        co_return UploadOutcome::retry(error.description());
    }
    if (!answer.status) {
        co_return UploadOutcome::retry(QStringLiteral("no response"));
    }
    const int status = *answer.status;
    const QString reason = QStringLiteral("HTTP ") + QString::number(status);
    if (status == 200 || status == 201) {
        const QJsonValue id = QJsonDocument::fromJson(answer.body).object().value(QLatin1String("id"));
        co_return UploadOutcome::uploaded(id.isString() ? std::optional(id.toString()) : std::nullopt);
    }
    if (status == 401) {
        co_return UploadOutcome::unauthorized();
    }
    if (status == 413) {
        co_return UploadOutcome::storageFull();
    }
    if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
        co_return UploadOutcome::retry(reason);
    }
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
    form->appendFile(QStringLiteral("image"), fileName, mimeType(format), imageData);
    form->finish();

    try {
        auto sending = SyncURLSession::shared().send(authorized->request, "PUT", std::move(form));
        const SyncURLSession::Answer answer = co_await std::move(sending);
        if (!answer.status || isSuccess(*answer.status)) {
            co_return;
        }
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
    if (!isSyncEnabled()) {
        co_return false;
    }
    if (!canUpload()) {
        setSyncStatus(SyncStatus::error(kSignInText));
        co_return false;
    }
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
    if (answer.status && isSuccess(*answer.status)) {
        setLastSyncDate(QDateTime::currentDateTimeUtc());
        setSyncStatus(SyncStatus::idle());
        co_return true;
    }
    const int status = answer.status.value_or(-1);
    DiagnosticLog::warn(cloudLogLine(QStringLiteral("replaceScreenshot failed (HTTP %1)").arg(status)));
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
        throw CloudLibraryError::signedOut();
    }
    QString query = queryItem(QStringLiteral("limit"), QString::number(limit));
    if (cursor && !cursor->isEmpty()) {
        query += QLatin1Char('&') + queryItem(QStringLiteral("cursor"), *cursor);
    }
    const QUrl url = productApiURL(kScreenshotsPath, query);
    if (!url.isValid()) {
        throw CloudLibraryError::transport();
    }
    QNetworkRequest request = SyncURLSession::request(url);
    request.setRawHeader("Accept", "application/json");
    auto fetching = fetchLibrary(request);
    const QByteArray body = co_await std::move(fetching);
    co_return CloudScreenshotPage::decode(body);
}

QCoro::Task<QByteArray> SyncService::fetchCloudImage(QString id)
{
    return fetchCloudBytes(std::move(id), QStringLiteral("image"));
}

QCoro::Task<QByteArray> SyncService::fetchCloudThumbnail(QString id)
{
    return fetchCloudBytes(std::move(id), QStringLiteral("thumbnail"));
}

QCoro::Task<QByteArray> SyncService::fetchCloudBytes(QString id, QString suffix)
{
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<QByteArray>([=, this] { return fetchCloudBytes(id, suffix); });
        co_return co_await std::move(onMain);
    }
    if (!canUpload()) {
        throw CloudLibraryError::signedOut();
    }
    const std::optional<QString> segment = pathSegment(id);
    if (!segment) {
        throw CloudLibraryError::transport();
    }
    const QUrl url =
        productApiURL(kScreenshotsPath + QLatin1Char('/') + *segment + QLatin1Char('/') + suffix);
    if (!url.isValid()) {
        throw CloudLibraryError::transport();
    }
    auto fetching = fetchLibrary(SyncURLSession::request(url));
    co_return co_await std::move(fetching);
}

QCoro::Task<QByteArray> SyncService::fetchLibrary(QNetworkRequest request)
{
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        throw CloudLibraryError::signedOut();
    }
    auto sending = SyncURLSession::shared().send(authorized->request, "GET");
    const SyncURLSession::Answer answer = co_await std::move(sending);
    if (!answer.status) {
        throw CloudLibraryError::transport();
    }
    if (*answer.status == 401) {
        throw CloudLibraryError::signedOut();
    }
    if (!isSuccess(*answer.status)) {
        throw CloudLibraryError::server(*answer.status);
    }
    co_return answer.body;
}

QCoro::Task<> SyncService::refreshStorageUsage()
{
    if (!MainThreadTask::isMainThread()) {
        auto onMain = MainThreadTask::run<void>([this] { return refreshStorageUsage(); });
        co_return co_await std::move(onMain);
    }
    if (!canUpload()) {
        co_return;
    }
    // The device id lives in the keyring, which is never asked on the main thread.
    auto readingId = QtConcurrent::run([] { return DeviceService::currentDeviceID(); });
    const QString deviceId = co_await readingId;
    QNetworkRequest request = SyncURLSession::request(productApiURL(
        QStringLiteral("/api/quillshot/storage"), queryItem(QStringLiteral("deviceId"), deviceId)));
    request.setRawHeader("Accept", "application/json");
    auto authorizing = authorize(request);
    const std::optional<Authorized> authorized = co_await std::move(authorizing);
    if (!authorized) {
        co_return;
    }
    try {
        auto sending = SyncURLSession::shared().send(authorized->request, "GET");
        const SyncURLSession::Answer answer = co_await std::move(sending);
        if (answer.status != 200) {
            co_return;
        }
        const QJsonDocument document = QJsonDocument::fromJson(answer.body);
        if (!document.isObject()) {
            throw CloudDecodingError(QStringLiteral("the answer is not a JSON object"));
        }
        const QJsonObject figures = document.object();
        const qint64 used = requiredInteger(figures, QLatin1String("used"));
        const qint64 limit = requiredInteger(figures, QLatin1String("limit"));
        const qint64 count = requiredInteger(figures, QLatin1String("screenshotCount"));
        setStorageFigures(used, limit, count);
    } catch (const AppError& error) {
        DiagnosticLog::warn(
            cloudLogLine(QStringLiteral("refreshStorageUsage failed: ") + error.description()));
    }
}

// ---- Texts and helpers ----

std::optional<QString> SyncService::statusMessage(int httpStatus)
{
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
    if (!fileURL.isLocalFile()) {
        return std::nullopt;
    }
    QImageReader reader(fileURL.toLocalFile());
    const QSize size = reader.size();
    if (!size.isValid()) {
        return std::nullopt;
    }
    return std::pair(size.width(), size.height());
}
