#include "Services/SavedElsewhere.h"

#include "Platform/DurableFile.h"
#include "Platform/UserFileMode.h"
#include "Services/DiagnosticLog.h"
#include "Services/PendingSaves.h"
#include "Utilities/StoreFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>

#include <memory>
#include <optional>
#include <utility>

namespace {

// The record is read and written again by one change at a time: a quit's addition on a thread of
// its own, a start's taking, and the start-up clean-up forgetting on the pool may meet.
QMutex s_recordMutex;

struct Record {
    // Not taken by a start yet.
    QList<SavedElsewhere::Entry> entries;
    // Those of entries already taken that no start has dealt with yet. A record of an earlier version
    // has none: its start took the parts with their entries.
    QStringList abandonedParts;
};

// None when the bytes are not a record of ours: it is set aside, never written over.
std::optional<Record> readRecord(const QByteArray& bytes)
{
    Record record;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonArray files = document.object().value(QStringLiteral("files")).toArray();
    for (const QJsonValue& value : files) {
        const QJsonObject file = value.toObject();
        SavedElsewhere::Entry entry;
        entry.path = file.value(QStringLiteral("path")).toString();
        entry.intendedFolder = file.value(QStringLiteral("intendedFolder")).toString();
        for (const QJsonValue& part : file.value(QStringLiteral("abandonedParts")).toArray()) {
            entry.abandonedParts.append(part.toString());
        }
        if (!entry.path.isEmpty()) {
            record.entries.append(entry);
        }
    }
    for (const QJsonValue& part : document.object().value(QStringLiteral("abandonedParts")).toArray()) {
        if (!part.toString().isEmpty()) {
            record.abandonedParts.append(part.toString());
        }
    }
    return record;
}

QByteArray encodeRecord(const Record& record)
{
    QJsonArray files;
    for (const SavedElsewhere::Entry& entry : record.entries) {
        files.append(QJsonObject{
            {QStringLiteral("path"), entry.path},
            {QStringLiteral("intendedFolder"), entry.intendedFolder},
            {QStringLiteral("abandonedParts"), QJsonArray::fromStringList(entry.abandonedParts)}});
    }
    return StoreFile::encode(QJsonDocument(
        QJsonObject{{QStringLiteral("files"), files},
                    {QStringLiteral("abandonedParts"), QJsonArray::fromStringList(record.abandonedParts)}}));
}

void setAsideDamaged(const QString& file)
{
    QString why;
    const std::optional<QString> aside = DurableFile::setAside(file, &why);
    DiagnosticLog::warn(aside ? QStringLiteral("[App] The note of captures saved in another folder could not "
                                               "be read; it was moved to %1")
                                    .arg(*aside)
                              : QStringLiteral("[App] The note of captures saved in another folder could not "
                                               "be read or moved aside: %1")
                                    .arg(why));
}

// Writes what the record still holds, or removes it once it holds nothing. A write that fails
// leaves the record as it was: the next start tells of its captures again, or finds its parts gone.
void store(const QString& file, const Record& record)
{
    std::optional<QString> failure;
    if (record.entries.isEmpty() && record.abandonedParts.isEmpty()) {
        QFile removed(file);
        if (!removed.remove() && removed.exists()) {
            failure = removed.errorString();
        }
    } else {
        failure = DurableFile::replace(file, encodeRecord(record));
    }
    if (failure) {
        DiagnosticLog::warn(
            QStringLiteral("[App] The note of captures saved in another folder could not be updated: %1")
                .arg(*failure));
    }
}

} // namespace

QString SavedElsewhere::path()
{
    return QDir(StoreFile::applicationDataFolder()).filePath(QStringLiteral("saved-elsewhere.json"));
}

void SavedElsewhere::add(const Entry& entry, std::chrono::milliseconds bound)
{
    struct Outcome {
        std::optional<QString> failure;
    };
    const auto outcome = std::make_shared<Outcome>();
    const PendingSaves::Finished written = PendingSaves::startWrite([entry, outcome, file = path()] {
        const QMutexLocker lock(&s_recordMutex);
        const DurableFile::Contents contents = DurableFile::read(file);
        std::optional<Record> record;
        if (contents.status == DurableFile::Contents::Status::read) {
            record = readRecord(contents.bytes);
            if (!record) {
                DurableFile::setAside(file);
            }
        }
        record = record.value_or(Record());
        record->entries.append(entry);
        UserFileMode::makeFolders(QFileInfo(file).path());
        outcome->failure = DurableFile::replace(file, encodeRecord(*record));
    });
    const QDeadlineTimer deadline(bound);
    // The quit's work while it is waited for: a display that goes meanwhile waits for it too, as a
    // hidden file the record does not name might be put back beside the capture.
    const PendingSaves::Job writing(
        written, [] {}, deadline);
    if (!PendingSaves::waitUntil([&] { return written->load(); }, deadline)) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::warn,
                                    QStringLiteral("[FileService] quitting: the note for the next start that "
                                                   "\u201c%1\u201d is there was not written within %2 ms")
                                        .arg(entry.path)
                                        .arg(bound.count()));
    } else if (outcome->failure) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::warn,
                                    QStringLiteral("[FileService] quitting: the note for the next start that "
                                                   "\u201c%1\u201d is there could not be written: %2")
                                        .arg(entry.path, *outcome->failure));
    }
}

QList<SavedElsewhere::Entry> SavedElsewhere::take()
{
    const QMutexLocker lock(&s_recordMutex);
    const QString file = path();
    const DurableFile::Contents contents = DurableFile::read(file);
    if (contents.status != DurableFile::Contents::Status::read) {
        return {};
    }
    std::optional<Record> record = readRecord(contents.bytes);
    if (!record) {
        setAsideDamaged(file);
        return {};
    }
    const QList<Entry> taken = std::exchange(record->entries, {});
    if (taken.isEmpty()) {
        return {};
    }
    for (const Entry& entry : taken) {
        for (const QString& part : entry.abandonedParts) {
            if (!record->abandonedParts.contains(part)) {
                record->abandonedParts.append(part);
            }
        }
    }
    store(file, *record);
    return taken;
}

QStringList SavedElsewhere::abandonedParts()
{
    const QMutexLocker lock(&s_recordMutex);
    const DurableFile::Contents contents = DurableFile::read(path());
    // A damaged record is take()'s to set aside.
    const std::optional<Record> record =
        contents.status == DurableFile::Contents::Status::read ? readRecord(contents.bytes) : std::nullopt;
    if (!record) {
        return {};
    }
    QStringList parts = record->abandonedParts;
    for (const Entry& entry : record->entries) {
        parts.append(entry.abandonedParts);
    }
    parts.removeDuplicates();
    return parts;
}

void SavedElsewhere::forget(const QStringList& parts)
{
    if (parts.isEmpty()) {
        return;
    }
    const QMutexLocker lock(&s_recordMutex);
    const QString file = path();
    const DurableFile::Contents contents = DurableFile::read(file);
    if (contents.status != DurableFile::Contents::Status::read) {
        return;
    }
    std::optional<Record> record = readRecord(contents.bytes);
    if (!record) {
        setAsideDamaged(file);
        return;
    }
    const auto forgotten = [&parts](const QString& part) { return parts.contains(part); };
    qsizetype dropped = record->abandonedParts.removeIf(forgotten);
    for (Entry& entry : record->entries) {
        dropped += entry.abandonedParts.removeIf(forgotten);
    }
    if (dropped > 0) {
        store(file, *record);
    }
}
