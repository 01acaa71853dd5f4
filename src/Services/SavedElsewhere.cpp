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

namespace {

// The record is read, added to and written again by one write at a time, each on its own thread.
QMutex s_recordMutex;

// None when the bytes are not a record of ours: it is set aside, never written over.
std::optional<QList<SavedElsewhere::Entry>> readEntries(const QByteArray& bytes)
{
    QList<SavedElsewhere::Entry> entries;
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
            entries.append(entry);
        }
    }
    return entries;
}

QByteArray encodeEntries(const QList<SavedElsewhere::Entry>& entries)
{
    QJsonArray files;
    for (const SavedElsewhere::Entry& entry : entries) {
        files.append(QJsonObject{
            {QStringLiteral("path"), entry.path},
            {QStringLiteral("intendedFolder"), entry.intendedFolder},
            {QStringLiteral("abandonedParts"), QJsonArray::fromStringList(entry.abandonedParts)}});
    }
    return StoreFile::encode(QJsonDocument(QJsonObject{{QStringLiteral("files"), files}}));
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
        std::optional<QList<Entry>> entries;
        if (contents.status == DurableFile::Contents::Status::read) {
            entries = readEntries(contents.bytes);
            if (!entries) {
                DurableFile::setAside(file);
            }
        }
        entries = entries.value_or(QList<Entry>());
        entries->append(entry);
        UserFileMode::makeFolders(QFileInfo(file).path());
        outcome->failure = DurableFile::replace(file, encodeEntries(*entries));
    });
    if (!PendingSaves::waitUntil([&] { return written->load(); }, QDeadlineTimer(bound))) {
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
    const std::optional<QList<Entry>> entries = readEntries(contents.bytes);
    if (!entries) {
        QString why;
        const std::optional<QString> aside = DurableFile::setAside(file, &why);
        DiagnosticLog::warn(
            aside ? QStringLiteral("[App] The note of captures saved in another folder could not "
                                   "be read; it was moved to %1")
                        .arg(*aside)
                  : QStringLiteral("[App] The note of captures saved in another folder could not "
                                   "be read or moved aside: %1")
                        .arg(why));
        return {};
    }
    QFile::remove(file);
    return *entries;
}
