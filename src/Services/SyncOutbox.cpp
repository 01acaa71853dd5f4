/*
 * Keeps the upload queue's records, and the paths already uploaded, in one JSON store file. The
 * constructor loads the file on the creating thread. After that, every public operation wraps a
 * Now method in a job on a one-thread pool and awaits it, so no two ever interleave. Each Now
 * method that changes state rewrites the whole file through persist. The draining flag is kept on
 * the same worker: beginDrainingIfIdle is a check-and-set that no other operation can split.
 */
#include "Services/SyncOutbox.h"

#include "Services/DiagnosticLog.h"
#include "Utilities/StoreFileError.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

namespace {

const QString kFileName = QStringLiteral("sync-outbox.json");
// A refused upload is tried again once a day, however often it was refused.
constexpr qint64 kPermanentRetrySeconds = 86400;

} // namespace

// With no folder given, the file lives in the application data folder.
SyncOutbox::SyncOutbox(const std::optional<QString>& folder, QObject* parent)
    : QObject(parent)
    , m_file(StoreFile::pathIn(folder.value_or(StoreFile::applicationDataFolder()), kFileName),
             QStringLiteral("SyncOutbox"))
{
    // One thread only: jobs run in the order they were started. The sequencing of every operation
    // rests on this.
    m_worker.setMaxThreadCount(1);
    // An expiry of -1 keeps the pool's thread alive even when the pool is idle.
    m_worker.setExpiryTimeout(-1);
    load();
}

SyncOutbox::~SyncOutbox()
{
    // Waits for every queued job, so none of them touches the members after they are destroyed.
    m_worker.waitForDone();
}

void SyncOutbox::load()
{
    // No object read back (no file, or nothing usable) leaves the queue empty.
    const std::optional<QJsonObject> stored = m_file.readObject();
    if (!stored) {
        return;
    }
    const QJsonObject& snapshot = *stored;
    const QJsonValue records = snapshot.value(QLatin1String("records"));
    const QJsonValue syncedPaths = snapshot.value(QLatin1String("syncedPaths"));
    // When either top-level value is not an array, toArray below yields an empty array, and the
    // file is marked so its content is set aside.
    if (!records.isArray() || !syncedPaths.isArray()) {
        m_file.markUndecodable();
    }

    // Whatever can be read is kept: one damaged record must not empty the queue. The file is
    // set aside before the first write drops what could not be read, and kept the same way when a
    // record had to be mended, so the next write never loses what the file said.
    qsizetype repaired = 0;
    // A record that cannot be decoded is skipped and the file is marked. The rest are still
    // loaded.
    for (const QJsonValue& value : records.toArray()) {
        bool mended = false;
        std::optional<OutboxRecord> record = OutboxRecord::fromJson(value, &mended);
        if (!record) {
            m_file.markUndecodable();
            continue;
        }
        // The later of two records with one id wins; the earlier one is lost from the file.
        if (mended || m_records.contains(record->captureId)) {
            // Counts mended records and records whose id repeats. Either one makes the load report
            // a repair.
            ++repaired;
        }
        // An upload cut off by the end of the process starts over.
        if (record->state == OutboxState::uploading) {
            // With no retry date, the record is due on the first nextReady.
            record->state = OutboxState::pending;
            record->nextAttemptAt.reset();
        }
        // insert replaces an entry with the same id, so the later record is the one kept.
        m_records.insert(record->captureId, *record);
    }
    for (const QJsonValue& value : syncedPaths.toArray()) {
        if (!value.isString()) {
            m_file.markUndecodable();
            continue;
        }
        const QString path = value.toString();
        // An uploaded path whose file is gone is forgotten, and the next write drops it.
        if (QFileInfo::exists(path)) {
            m_syncedPaths.insert(path);
        }
    }
    const QStringList keys = snapshot.keys();
    // Any key besides records and syncedPaths counts as damage. The next write drops it.
    const bool unknownKeys = std::any_of(keys.begin(), keys.end(), [](const QString& key) {
        return key != QLatin1String("records") && key != QLatin1String("syncedPaths");
    });
    if (repaired > 0 || unknownKeys) {
        m_file.markRepaired();
        // Example: 3 repaired records plus an extra key give "3 records and unknown keys".
        QString what =
            repaired == 1 ? QStringLiteral("1 record") : QStringLiteral("%1 records").arg(repaired);
        if (unknownKeys) {
            what = repaired > 0 ? what + QStringLiteral(" and unknown keys") : QStringLiteral("unknown keys");
        }
        DiagnosticLog::warn(
            QStringLiteral("[SyncOutbox] Repaired %1 of sync-outbox.json (wrong-typed, unknown or "
                           "repeated fields); the original is kept beside it")
                .arg(what));
    }
}

bool SyncOutbox::persist()
{
    QJsonArray records;
    for (const OutboxRecord& record : std::as_const(m_records)) {
        records.append(record.toJson());
    }
    // Sorted, so the same set of paths always writes out in the same order.
    QStringList paths(m_syncedPaths.cbegin(), m_syncedPaths.cend());
    paths.sort();
    const QJsonObject snapshot{{QStringLiteral("records"), records},
                               {QStringLiteral("syncedPaths"), QJsonArray::fromStringList(paths)}};
    try {
        // Returns false only when the store write throws a StoreFileError. The change in memory
        // stays either way.
        m_file.write(StoreFile::encode(QJsonDocument(snapshot)));
        return true;
    } catch (const StoreFileError& error) {
        DiagnosticLog::warn(QStringLiteral("[SyncOutbox] persist failed: ") + error.description());
        return false;
    }
}

OutboxRecord* SyncOutbox::find(const QString& captureId)
{
    const auto it = m_records.find(captureId);
    // The pointer points into the map, and stays valid only until the map is changed.
    return it == m_records.end() ? nullptr : &*it;
}

double SyncOutbox::backoffDelay(qint64 attempts)
{
    // Attempts below 1 count as 1. Example: 1 gives 5 s, 3 gives 20 s, 6 gives 160 s, and 7 would
    // give 320 s, so it is capped at 300 s.
    const double exponent = double(std::max<qint64>(attempts, 1) - 1);
    return std::min(5.0 * std::pow(2.0, exponent), 300.0);
}

// Worker-side operations. Paths compare as whole strings, code unit for code unit: on Linux two
// names that differ only in Unicode normalization are two different files.

bool SyncOutbox::enqueueNow(OutboxRecord record)
{
    // The uploaded-paths set is consulted first, then each record's path. Any match refuses the
    // record, and nothing is written.
    if (m_records.contains(record.captureId) || m_syncedPaths.contains(record.filePath)) {
        return false;
    }
    for (const OutboxRecord& existing : std::as_const(m_records)) {
        if (existing.filePath == record.filePath) {
            return false;
        }
    }
    m_records.insert(record.captureId, record);
    // A failed write still returns true: the record is queued in memory.
    persist();
    return true;
}

std::optional<OutboxRecord> SyncOutbox::nextReadyNow(const QDateTime& now)
{
    QList<OutboxRecord*> candidates;
    // A pending record is always due. A failed one is due once its date has passed, or when it has
    // no date. Records in the uploading state are never handed out again.
    for (OutboxRecord& record : m_records) {
        const bool due =
            record.state == OutboxState::pending ||
            (record.state == OutboxState::failed && (!record.nextAttemptAt || *record.nextAttemptAt <= now));
        if (due) {
            candidates.append(&record);
        }
    }
    if (candidates.isEmpty()) {
        return std::nullopt;
    }
    // Oldest capturedAt first. stable_sort keeps the map's id order between records with the same
    // time.
    std::stable_sort(candidates.begin(), candidates.end(), [](const OutboxRecord* a, const OutboxRecord* b) {
        return a->capturedAt < b->capturedAt;
    });
    OutboxRecord& chosen = *candidates.first();
    chosen.state = OutboxState::uploading;
    // The uploading mark must be on disk before an upload starts. Otherwise the record is set back
    // to pending and nothing is handed out.
    if (!persist()) {
        chosen.state = OutboxState::pending;
        return std::nullopt;
    }
    // Returns a copy, so the caller's record does not depend on the map.
    return chosen;
}

std::optional<QDateTime> SyncOutbox::soonestRetryDateNow() const
{
    std::optional<QDateTime> soonest;
    for (const OutboxRecord& record : m_records) {
        // Only failed records that carry a date count. Pending records are due at once and are not
        // considered.
        if (record.state == OutboxState::failed && record.nextAttemptAt &&
            (!soonest || *record.nextAttemptAt < *soonest)) {
            soonest = record.nextAttemptAt;
        }
    }
    return soonest;
}

void SyncOutbox::markDoneNow(const QString& captureId)
{
    const OutboxRecord* record = find(captureId);
    if (!record) {
        return;
    }
    // The path is remembered before the record goes, so a sweep cannot queue the same file again.
    m_syncedPaths.insert(record->filePath);
    m_records.remove(captureId);
    persist();
}

void SyncOutbox::markFailedNow(const QString& captureId, bool permanent, const QDateTime& now,
                               const std::optional<QString>& error)
{
    OutboxRecord* record = find(captureId);
    if (!record) {
        return;
    }
    record->state = OutboxState::failed;
    // Example: a third failure at 12:00:00 gives attempts 3, a 20 s delay, and a next attempt at
    // 12:00:20. A permanent failure gives 12:00:00 the next day.
    record->attempts += 1;
    record->lastError = error;
    const double delay = permanent ? double(kPermanentRetrySeconds) : backoffDelay(record->attempts);
    record->nextAttemptAt = now.addMSecs(qint64(delay * 1000.0));
    persist();
}

void SyncOutbox::requeueNow(const QString& captureId)
{
    OutboxRecord* record = find(captureId);
    if (!record) {
        return;
    }
    record->state = OutboxState::pending;
    record->nextAttemptAt.reset();
    persist();
}

void SyncOutbox::dropNow(const QString& captureId)
{
    // remove returns how many entries it removed. Only an id that was there causes a write.
    if (m_records.remove(captureId) > 0) {
        persist();
    }
}

void SyncOutbox::rearmInterruptedNow()
{
    bool changed = false;
    for (OutboxRecord& record : m_records) {
        if (record.state == OutboxState::uploading) {
            record.state = OutboxState::pending;
            record.nextAttemptAt.reset();
            changed = true;
        }
    }
    if (changed) {
        persist();
    }
}

void SyncOutbox::markPathSyncedNow(const QString& path)
{
    bool changed = false;
    if (!m_syncedPaths.contains(path)) {
        m_syncedPaths.insert(path);
        changed = true;
    }
    // Stops at the first record with the path. enqueue never adds a second one.
    for (auto it = m_records.begin(); it != m_records.end(); ++it) {
        if (it->filePath == path) {
            m_records.erase(it);
            changed = true;
            break;
        }
    }
    if (changed) {
        persist();
    }
}

bool SyncOutbox::isSyncedOrTrackedNow(const QString& path) const
{
    if (m_syncedPaths.contains(path)) {
        return true;
    }
    // Compared as whole strings, the same way enqueueNow compares them.
    return std::any_of(m_records.cbegin(), m_records.cend(),
                       [&](const OutboxRecord& record) { return record.filePath == path; });
}

void SyncOutbox::clearNow()
{
    m_records.clear();
    m_syncedPaths.clear();
    // Written even when both sets were already empty.
    persist();
}

// Awaitable operations: each hops onto the worker and back to the caller's thread. The future is
// made in its own statement: GCC 12 may destroy temporaries of a co_await expression twice.

QCoro::Task<bool> SyncOutbox::enqueue(QString captureId, QString filePath, QString fileName, QString format,
                                      qint64 width, qint64 height, qint64 capturedAt, QString captureMode,
                                      QString deviceId)
{
    OutboxRecord record;
    record.captureId = std::move(captureId);
    record.filePath = std::move(filePath);
    record.fileName = std::move(fileName);
    record.format = std::move(format);
    record.width = width;
    record.height = height;
    record.capturedAt = capturedAt;
    record.captureMode = std::move(captureMode);
    record.deviceId = std::move(deviceId);
    // The record is copied into the job. The coroutine and its caller keep no share in it.
    const auto future = QtConcurrent::run(&m_worker, [this, record] { return enqueueNow(record); });
    co_return co_await future;
}

QCoro::Task<std::optional<OutboxRecord>> SyncOutbox::nextReady(QDateTime now)
{
    const auto future = QtConcurrent::run(&m_worker, [this, now] { return nextReadyNow(now); });
    co_return co_await future;
}

QCoro::Task<std::optional<QDateTime>> SyncOutbox::soonestRetryDate()
{
    const auto future = QtConcurrent::run(&m_worker, [this] { return soonestRetryDateNow(); });
    co_return co_await future;
}

QCoro::Task<> SyncOutbox::markDone(QString captureId)
{
    const auto future = QtConcurrent::run(&m_worker, [this, captureId] { markDoneNow(captureId); });
    co_await future;
}

QCoro::Task<> SyncOutbox::markFailed(QString captureId, bool permanent, QDateTime now,
                                     std::optional<QString> error)
{
    const auto future = QtConcurrent::run(&m_worker, [this, captureId, permanent, now, error] {
        markFailedNow(captureId, permanent, now, error);
    });
    co_await future;
}

QCoro::Task<> SyncOutbox::requeue(QString captureId)
{
    const auto future = QtConcurrent::run(&m_worker, [this, captureId] { requeueNow(captureId); });
    co_await future;
}

QCoro::Task<> SyncOutbox::drop(QString captureId)
{
    const auto future = QtConcurrent::run(&m_worker, [this, captureId] { dropNow(captureId); });
    co_await future;
}

QCoro::Task<> SyncOutbox::rearmInterrupted()
{
    const auto future = QtConcurrent::run(&m_worker, [this] { rearmInterruptedNow(); });
    co_await future;
}

QCoro::Task<> SyncOutbox::markPathSynced(QString path)
{
    const auto future = QtConcurrent::run(&m_worker, [this, path] { markPathSyncedNow(path); });
    co_await future;
}

QCoro::Task<bool> SyncOutbox::isSyncedOrTracked(QString path)
{
    const auto future = QtConcurrent::run(&m_worker, [this, path] { return isSyncedOrTrackedNow(path); });
    co_return co_await future;
}

QCoro::Task<> SyncOutbox::clear()
{
    const auto future = QtConcurrent::run(&m_worker, [this] { clearNow(); });
    co_await future;
}

QCoro::Task<bool> SyncOutbox::beginDrainingIfIdle()
{
    // Runs on the worker, so two drains asking at once are decided one after the other, and
    // exactly one of them gets true.
    const auto future = QtConcurrent::run(&m_worker, [this] {
        if (m_draining) {
            return false;
        }
        m_draining = true;
        return true;
    });
    co_return co_await future;
}

QCoro::Task<> SyncOutbox::endDraining()
{
    // Must follow every true from beginDrainingIfIdle, or no drain ever starts again.
    const auto future = QtConcurrent::run(&m_worker, [this] { m_draining = false; });
    co_await future;
}
