#pragma once

#include "Models/OutboxRecord.h"
#include "Utilities/StoreFile.h"

#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <optional>

// The persistent queue of captures waiting to be uploaded, kept in "sync-outbox.json". It picks
// the next due record (oldest capture first), dates retries with a growing back-off, and
// remembers which paths were uploaded so no file is queued twice. It knows nothing of the network
// or the account: the sync engine decides what to queue and what each outcome means.
//
// Every operation runs on the queue's own worker, one at a time and to the end (file write
// included), so a check-then-change such as the duplicate test of enqueue cannot interleave with
// another call. Callers await each operation; the awaiting thread needs an event loop.
class SyncOutbox : public QObject {
    Q_OBJECT
public:
    // folder: where the queue file lives; none means the app's data folder. Loads the file
    // synchronously on the creating thread.
    explicit SyncOutbox(const std::optional<QString>& folder = std::nullopt, QObject* parent = nullptr);
    ~SyncOutbox() override;

    const QString& filePath() const { return m_file.path(); }

    // Adds a pending record unless its id is queued, its path was uploaded, or a record already
    // carries its path. True when added (also when the write then failed).
    QCoro::Task<bool> enqueue(QString captureId, QString filePath, QString fileName, QString format,
                              qint64 width, qint64 height, qint64 capturedAt, QString captureMode,
                              QString deviceId);
    // The oldest due record, marked uploading; none when nothing is due or the queue could not
    // be written (so no upload starts that the file does not know of).
    QCoro::Task<std::optional<OutboxRecord>> nextReady(QDateTime now);
    // The earliest retry time among failed records.
    QCoro::Task<std::optional<QDateTime>> soonestRetryDate();
    // Upload finished: the path is remembered and the record removed.
    QCoro::Task<> markDone(QString captureId);
    // Counts a failed attempt and dates the next one: the back-off, or a day when permanent.
    QCoro::Task<> markFailed(QString captureId, bool permanent, QDateTime now, std::optional<QString> error);
    // Back to pending, due at once; attempts and the last error stay.
    QCoro::Task<> requeue(QString captureId);
    // Removes the record without remembering its path, so the file can be queued again.
    QCoro::Task<> drop(QString captureId);
    // Every uploading record back to pending.
    QCoro::Task<> rearmInterrupted();
    // Remembers the path as uploaded and removes a record that carries it.
    QCoro::Task<> markPathSynced(QString path);
    QCoro::Task<bool> isSyncedOrTracked(QString path);
    // Forgets every record and every uploaded path, as on a first launch.
    QCoro::Task<> clear();
    // The engine's single-flight guard: false when a drain already runs, else starts one.
    QCoro::Task<bool> beginDrainingIfIdle();
    QCoro::Task<> endDraining();

    // Seconds before the next try after a failure counted as the attempts-th: 5 s doubling up
    // to 300 s.
    static double backoffDelay(qint64 attempts);

private:
    void load();
    bool persist();
    OutboxRecord* find(const QString& captureId);

    bool enqueueNow(OutboxRecord record);
    std::optional<OutboxRecord> nextReadyNow(const QDateTime& now);
    std::optional<QDateTime> soonestRetryDateNow() const;
    void markDoneNow(const QString& captureId);
    void markFailedNow(const QString& captureId, bool permanent, const QDateTime& now,
                       const std::optional<QString>& error);
    void requeueNow(const QString& captureId);
    void dropNow(const QString& captureId);
    void rearmInterruptedNow();
    void markPathSyncedNow(const QString& path);
    bool isSyncedOrTrackedNow(const QString& path) const;
    void clearNow();

    StoreFile m_file;
    // Touched only on the worker after construction.
    QMap<QString, OutboxRecord> m_records;
    QSet<QString> m_syncedPaths;
    bool m_draining = false;
    // One thread: operations run in the order they were asked for, never two at once.
    QThreadPool m_worker;
};
