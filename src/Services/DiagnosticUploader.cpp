/*
 * Builds and sends diagnostic reports to the identity service's diagnostics endpoint, either
 * automatically after repeated capture failures or when the user asks. Both paths take the session
 * from the bridge given to configure. They build a compact JSON metadata part and a zip holding
 * the log ring and the counters, then post them as multipart form data through the shared
 * SyncURLSession. Automatic reports first check the enabled setting, a per-reason throttle mark in
 * user defaults and a HEAD probe of the health endpoint, and they swallow every failure. Manual
 * reports run one at a time and throw DiagnosticError. The clock set by setClock supplies every
 * time used for throttling, file names and captured_at.
 */
#include "Services/DiagnosticUploader.h"

#include "Services/DiagnosticError.h"
#include "Services/DiagnosticLog.h"
#include "Services/SyncService.h"
#include "Services/SyncURLSession.h"
#include "Services/VeldaneAccountBridge.h"
#include "Utilities/Constants.h"
#include "Utilities/MultipartFormBody.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServerText.h"
#include "Utilities/ServiceEndpoints.h"
#include "Utilities/UserDefaults.h"
#include "Utilities/ZipWriter.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

const QByteArray kCRLF = QByteArrayLiteral("\r\n");

// "quillshot-linux": the client as the service knows it.
QString clientKind()
{
    return QStringLiteral("quillshot-") + PlatformInfo::platformName();
}

// Absent text becomes JSON null rather than an empty string, so an absent value stays distinct
// from empty text.
QJsonValue optionalText(const std::optional<QString>& text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The hourly marks; a stored value that is not a map of reasons to numbers counts as none.
QVariantMap storedMarks()
{
    const QVariant stored = UserDefaults::standard().value(DiagnosticUploader::throttleKey);
    if (stored.typeId() != QMetaType::QVariantMap) {
        return {};
    }
    // One bad value discards the whole map, so the next markFired saves only the new reason and
    // drops every other mark.
    const QVariantMap marks = stored.toMap();
    for (auto it = marks.cbegin(); it != marks.cend(); ++it) {
        // Whole and fractional numbers alike; texts, Booleans and the rest do not count.
        if (!QJsonValue::fromVariant(it.value()).isDouble()) {
            return {};
        }
    }
    return marks;
}

// The service's reason for refusing a report: "error", else "message", when the body is a JSON
// object holding it as a string.
std::optional<QString> errorMessage(const QByteArray& body)
{
    // Invalid JSON or a body that is not an object gives an empty object here, so the result is
    // nullopt.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    for (const QString& key : {QStringLiteral("error"), QStringLiteral("message")}) {
        if (const QJsonValue value = object.value(key); value.isString()) {
            return value.toString();
        }
    }
    return std::nullopt;
}

// Sets the flag for the life of one manual report, whichever way it ends.
class InFlight {
public:
    explicit InFlight(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~InFlight() { m_flag = false; }
    // Copying is deleted so the flag is cleared exactly once, by the one guard that set it.
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    bool& m_flag;
};

} // namespace

// An empty clock selects the real UTC time, so the uploader always has a clock.
DiagnosticUploader::DiagnosticUploader()
{
    setClock({});
}

DiagnosticUploader& DiagnosticUploader::shared()
{
    // Created on first use and never deleted.
    static DiagnosticUploader* instance = new DiagnosticUploader;
    return *instance;
}

QUrl DiagnosticUploader::uploadURL()
{
    return ServiceEndpoints::appendingPath(ServiceEndpoints::identityService(),
                                           QStringLiteral("diagnostics"));
}

QUrl DiagnosticUploader::reachabilityURL()
{
    return ServiceEndpoints::appendingPath(ServiceEndpoints::identityService(), QStringLiteral("health"));
}

bool DiagnosticUploader::isDiagnosticsEnabled()
{
    // Diagnostics count as on until the setting is stored as false.
    return UserDefaults::standard().boolValue(enabledKey).value_or(true);
}

// The pointers are kept as given. With no bridge every report finds no session, so automatic
// reports stop and manual ones throw notSignedIn; with no sync service cloud_sync_enabled is
// false.
void DiagnosticUploader::configure(VeldaneAccountBridge* bridge, SyncService* syncService)
{
    m_bridge = bridge;
    m_syncService = syncService;
}

VeldaneAccountBridge* DiagnosticUploader::bridge() const
{
    return m_bridge;
}

SyncService* DiagnosticUploader::syncService() const
{
    return m_syncService;
}

void DiagnosticUploader::setClock(std::function<QDateTime()> clock)
{
    // An empty function restores the real clock, so a test can pass {} to undo a fixed time.
    m_clock = clock ? std::move(clock) : [] { return QDateTime::currentDateTimeUtc(); };
}

// A success ends any failure run and forgets the codec noted for the last recording.
void DiagnosticUploader::recordCaptureSuccess()
{
    consecutiveFailures = 0;
    recentCaptures += 1;
    lastRecordingCodec.reset();
}

// Returns true on the third failure in a row and on every later one until a success resets the
// run: failures 1 and 2 give false, and failures 3, 4 and 5 give true.
bool DiagnosticUploader::recordCaptureFailure()
{
    consecutiveFailures += 1;
    recentCaptures += 1;
    recentFailures += 1;
    return consecutiveFailures >= 3;
}

void DiagnosticUploader::noteRecordingCodec(std::optional<QString> codec)
{
    lastRecordingCodec = std::move(codec);
}

// Counts the failure on the shared uploader and, from the third in a row on, tries an automatic
// report; the per-reason throttle in uploadAuto stops later failures from sending again within
// throttleSeconds.
QCoro::Task<> DiagnosticUploader::fireAutoIfRunOfThree()
{
    auto& uploader = shared();
    if (uploader.recordCaptureFailure()) {
        co_await uploader.uploadAuto(capturePipelineFailed);
    }
}

// ---- Sending ----

QCoro::Task<> DiagnosticUploader::uploadAuto(QString reason)
{
    // Nothing here is shown or logged: an automatic report that cannot go out is simply dropped,
    // and the next trigger for the reason tries again.
    try {
        // The checks that need no network come first: the setting and the throttle mark for this
        // reason.
        if (!isDiagnosticsEnabled() || recentlyFired(reason)) {
            co_return;
        }
        // The HEAD probe runs before anything is built, so an unreachable service costs no report
        // work.
        auto reachable = isReachable();
        if (!co_await reachable) {
            co_return;
        }
        // No bridge or no session ends quietly, and the next trigger tries again.
        const std::optional<VeldaneAccountBridge::Session> session =
            m_bridge ? m_bridge->currentSession() : std::nullopt;
        if (!session) {
            co_return;
        }
        QByteArray metadata = buildMetadata(QStringLiteral("auto"), reason);
        // buildBlobZip may throw payloadTooLarge, and post throws for a missing or non-2xx answer;
        // either one skips markFired below.
        QByteArray blob = buildBlobZip(QStringLiteral("auto"), reason);
        auto posting = post(session->vas, std::move(metadata), std::move(blob));
        co_await posting;
        // The mark is set only after the service accepted the report, so a failed send does not
        // start the throttle.
        markFired(reason);
    } catch (...) {
    }
}

QCoro::Task<QString> DiagnosticUploader::uploadManual()
{
    // A second manual report while one is running is refused at once rather than queued.
    if (m_manualInFlight) {
        throw DiagnosticError::alreadyInFlight();
    }
    // The guard clears the flag when this coroutine ends, whether it returns or throws, for
    // example with notSignedIn or a posting error.
    const InFlight inFlight(m_manualInFlight);
    const std::optional<VeldaneAccountBridge::Session> session =
        m_bridge ? m_bridge->currentSession() : std::nullopt;
    if (!session) {
        throw DiagnosticError::notSignedIn();
    }
    QByteArray metadata = buildMetadata(QStringLiteral("manual"), std::nullopt);
    QByteArray blob = buildBlobZip(QStringLiteral("manual"), std::nullopt);
    auto posting = post(session->vas, std::move(metadata), std::move(blob));
    const UploadResult result = co_await posting;
    // A 2xx answer without a usable short code counts as malformed: the code may be absent, empty,
    // or turned into nullopt by post when ServerText::looksLikeCode rejects it.
    if (!result.shortCode || result.shortCode->isEmpty()) {
        throw DiagnosticError::malformedResponse();
    }
    co_return *result.shortCode;
}

double DiagnosticUploader::nowSeconds() const
{
    // Milliseconds since the epoch as fractional seconds, the unit the throttle marks are stored
    // in.
    return static_cast<double>(m_clock().toMSecsSinceEpoch()) / 1000.0;
}

bool DiagnosticUploader::recentlyFired(const QString& reason) const
{
    const QVariantMap marks = storedMarks();
    const auto mark = marks.constFind(reason);
    // A reason with no mark was never fired, and a mark less than throttleSeconds old blocks it; a
    // mark later than now gives a negative age and also blocks.
    return mark != marks.cend() && nowSeconds() - mark->toDouble() < throttleSeconds;
}

void DiagnosticUploader::markFired(const QString& reason)
{
    QVariantMap marks = storedMarks();
    // Rewrites the whole map with this reason's time and keeps the other reasons' marks.
    marks.insert(reason, nowSeconds());
    UserDefaults::standard().setValue(throttleKey, marks);
}

QCoro::Task<bool> DiagnosticUploader::isReachable() const
{
    try {
        auto sending =
            SyncURLSession::shared().send(SyncURLSession::request(reachabilityURL()), "HEAD", nullptr,
                                          {.timeout = reachabilityTimeout, .deadline = reachabilityTimeout});
        const SyncURLSession::Answer answer = co_await sending;
        // Any answer the service gives itself, even "not found", shows it can be reached.
        const int status = answer.status.value_or(0);
        co_return status >= 200 && status <= 499;
    } catch (...) {
        co_return false;
    }
}

QCoro::Task<DiagnosticUploader::UploadResult> DiagnosticUploader::post(QString token, QByteArray metadata,
                                                                       QByteArray blob) const
{
    const QString boundary = QStringLiteral("Boundary-") + MultipartFormBody::newBoundary();
    QNetworkRequest request = SyncURLSession::request(uploadURL());
    // The session token goes only here: the identity service's own address, https unless it is
    // this machine, and no redirect is followed.
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    // The body goes to the session as an owned QBuffer that is already open for reading.
    auto body = std::make_unique<QBuffer>();
    body->setData(multipartBody(boundary, metadata, blob));
    body->open(QIODevice::ReadOnly);

    auto sending = SyncURLSession::shared().send(std::move(request), "POST", std::move(body),
                                                 {.timeout = uploadTimeout, .deadline = uploadDeadline});
    const SyncURLSession::Answer answer = co_await sending;
    // No status means no HTTP answer arrived, which is reported as unavailable.
    if (!answer.status) {
        throw DiagnosticError::unavailable();
    }
    const int status = *answer.status;
    // Up to a mebibyte of JSON, read on a pool thread.
    const bool accepted = status >= 200 && status <= 299;
    // The body is captured by value so the pool thread works on its own copy; a refusal looks for
    // the service's reason, and a success looks only for the short code.
    QFuture<std::optional<QString>> reading = QtConcurrent::run([accepted, body = answer.body] {
        if (!accepted) {
            return errorMessage(body);
        }
        const QJsonValue code = QJsonDocument::fromJson(body).object().value(QStringLiteral("short_code"));
        // A code is read out to support: anything that cannot be is no code.
        return code.isString() && ServerText::looksLikeCode(code.toString()) ? std::optional(code.toString())
                                                                             : std::nullopt;
    });
    const std::optional<QString> text = co_await reading;
    if (!accepted) {
        // Without a readable reason the message names the status, e.g. a 413 with an empty body
        // gives "Diagnostics upload returned HTTP 413.".
        throw DiagnosticError::server(
            text.value_or(QStringLiteral("Diagnostics upload returned HTTP %1.").arg(status)));
    }
    co_return UploadResult{text};
}

// Lays out the two parts in order: "metadata" as UTF-8 text, then "blob" as a zip file named like
// quillshot-linux-<seconds since epoch>.zip. Each part opens with --boundary and the whole body
// closes with --boundary--, with CRLF line ends as multipart/form-data requires.
QByteArray DiagnosticUploader::multipartBody(const QString& boundary, const QByteArray& metadata,
                                             const QByteArray& blob) const
{
    const QByteArray delimiter = "--" + boundary.toUtf8();
    const QString fileName = clientKind() + QLatin1Char('-') + QString::number(m_clock().toSecsSinceEpoch()) +
                             QStringLiteral(".zip");
    QByteArray body;
    // The 512 extra bytes cover the part headers, so the appends usually need no reallocation.
    body.reserve(metadata.size() + blob.size() + 512);
    body += delimiter + kCRLF;
    body += "Content-Disposition: form-data; name=\"metadata\"" + kCRLF;
    body += "Content-Type: text/plain; charset=utf-8" + kCRLF + kCRLF;
    body += metadata + kCRLF;
    body += delimiter + kCRLF;
    body += "Content-Disposition: form-data; name=\"blob\"; filename=\"" + fileName.toUtf8() + "\"" + kCRLF;
    body += "Content-Type: application/zip" + kCRLF + kCRLF;
    body += blob + kCRLF;
    body += delimiter + "--" + kCRLF;
    return body;
}

// ---- The report ----

bool DiagnosticUploader::isCloudSyncEnabled() const
{
    // A missing sync service counts as sync off.
    return m_syncService && m_syncService->isSyncEnabled();
}

// The same counters go into the metadata's extra and the zip's stats, so within one report they
// agree.
QJsonObject DiagnosticUploader::extraFields() const
{
    return {{QStringLiteral("recent_capture_count"), recentCaptures},
            {QStringLiteral("cloud_sync_enabled"), isCloudSyncEnabled()},
            {QStringLiteral("recent_failure_count"), recentFailures}};
}

QByteArray DiagnosticUploader::buildMetadata(const QString& kind, const std::optional<QString>& reason) const
{
    // The reason and the codec are cut to 64 UTF-8 bytes here, while the zip keeps the full
    // reason.
    const std::optional<QString> cutReason = reason ? std::optional(truncate(*reason, 64)) : std::nullopt;
    const std::optional<QString> cutCodec =
        lastRecordingCodec ? std::optional(truncate(*lastRecordingCodec, 64)) : std::nullopt;
    // session_id and client_role are always sent as null.
    return encodeMetadata({
        {QStringLiteral("kind"), kind},
        {QStringLiteral("session_id"), QJsonValue::Null},
        {QStringLiteral("client_kind"), clientKind()},
        {QStringLiteral("client_version"),
         truncate(Constants::version() + QStringLiteral(" (build ") + Constants::build() + QLatin1Char(')'),
                  64)},
        {QStringLiteral("client_role"), QJsonValue::Null},
        {QStringLiteral("os_version"), truncate(osVersionString(), 128)},
        {QStringLiteral("terminate_reason"), optionalText(cutReason)},
        {QStringLiteral("codec"), optionalText(cutCodec)},
        {QStringLiteral("extra"), extraFields()},
    });
}

// If the compact JSON exceeds limit, the extra counters are emptied and the table is encoded
// again; no further cut is made, so the result can still be over limit.
QByteArray DiagnosticUploader::encodeMetadata(QJsonObject table, qsizetype limit)
{
    QByteArray encoded = compact(table);
    if (encoded.size() > limit) {
        table.insert(QStringLiteral("extra"), QJsonObject());
        encoded = compact(table);
    }
    return encoded;
}

QByteArray DiagnosticUploader::buildBlobZip(const QString& kind, const std::optional<QString>& reason) const
{
    const QList<DiagnosticLog::Entry> entries = DiagnosticLog::shared().snapshot();
    QJsonArray logBuffer;
    // Starts at max(0, size - logBufferLimit), so only the newest logBufferLimit entries go,
    // oldest first, or all of them when the ring holds fewer.
    for (qsizetype index = std::max<qsizetype>(0, entries.size() - logBufferLimit); index < entries.size();
         ++index) {
        // "ts" (milliseconds, "Z"), "level" (the tag) and "msg", redacted when it was logged.
        logBuffer.append(entries.at(index).toJson());
    }
    QJsonObject extra = extraFields();
    extra.insert(QStringLiteral("kind"), kind);
    extra.insert(QStringLiteral("terminate_reason"), optionalText(reason));
    // schema_version 1 names this layout, and captured_at comes from the injected clock.
    const QJsonObject report{
        {QStringLiteral("schema_version"), 1},
        {QStringLiteral("captured_at"), dateText(m_clock())},
        {QStringLiteral("log_buffer"), logBuffer},
        {QStringLiteral("stats"),
         QJsonObject{
             {QStringLiteral("app"), QJsonObject{{QStringLiteral("version"), Constants::version()},
                                                 {QStringLiteral("platform"), PlatformInfo::platformName()},
                                                 {QStringLiteral("session_id"), QJsonValue::Null}}},
             {QStringLiteral("extra"), extra}}},
    };
    // The archive holds a single file, diagnostic.json. The size limit applies to the finished
    // archive, and a larger one is refused with payloadTooLarge before any network use.
    QByteArray archive = ZipWriter::makeArchive({{QStringLiteral("diagnostic.json"), compact(report)}});
    if (archive.size() > blobLimit) {
        throw DiagnosticError::payloadTooLarge();
    }
    return archive;
}

// ---- Texts ----

QString DiagnosticUploader::truncate(const QString& text, qsizetype limit)
{
    // Limits count UTF-8 bytes, not characters, and text that already fits comes back unchanged.
    if (text.toUtf8().size() <= limit) {
        return text;
    }
    // Three bytes are kept for the "..." mark. Example: 70 ASCII bytes with limit 64 keep 61
    // characters plus "...", which makes 64 bytes.
    const qsizetype budget = limit - 3;
    // The longest run of whole characters from the start that fits the budget: the same as
    // dropping characters from the end until it fits.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype keptBytes = 0;
    qsizetype start = 0;
    for (qsizetype end = characters.toNextBoundary(); end != -1; end = characters.toNextBoundary()) {
        const qsizetype bytes = QStringView(text).mid(start, end - start).toUtf8().size();
        if (keptBytes + bytes > budget) {
            break;
        }
        keptBytes += bytes;
        kept = end;
        start = end;
    }
    return text.left(kept) + QStringLiteral("...");
}

QString DiagnosticUploader::osVersionString()
{
    // Prefixed with the platform name; buildMetadata cuts it to 128 bytes.
    return QStringLiteral("Linux ") + PlatformInfo::operatingSystemVersion();
}

QString DiagnosticUploader::dateText(const QDateTime& date)
{
    // UTC with milliseconds, the same form as the log entries' times.
    return date.toUTC().toString(Qt::ISODateWithMs);
}
