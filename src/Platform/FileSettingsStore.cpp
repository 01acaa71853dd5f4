/*
 * Keeps settings in a map that mirrors one JSON file, with every access guarded by m_mutex. The
 * constructor loads the file and records its stat stamp. setValue and remove both go through
 * change(), which queues the edit in m_unwritten, rereads the file when its stamp differs from
 * m_knownStamp, replays every queued edit on top, and replaces the file through DurableFile. The
 * stamp is refreshed after each successful write, so the store's own writes never trigger a
 * reread. Troubles are recorded under the lock, while the log line and the signal are sent only
 * after it is released.
 */
#include "Platform/FileSettingsStore.h"

#include "Platform/DurableFile.h"
#include "Platform/PlatformLog.h"
#include "Platform/UserFileMode.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <sys/stat.h>

namespace {

// What the file gives back after a restart: a value keeps that form from the moment it is set.
QVariant storedForm(const QVariant& value)
{
    // Values are compared in this form in change(), so a value equal to one loaded from the file
    // is found unchanged.
    return QJsonValue::fromVariant(value).toVariant();
}

void log(const QString& line)
{
    if (!line.isEmpty()) {
        PlatformLog::warn(line);
    }
}

} // namespace

FileSettingsStore::FileSettingsStore(const QString& filePath)
    : m_path(filePath.isEmpty() ? defaultFilePath() : filePath)
{
    UserFileMode::makeFolders(QFileInfo(m_path).absolutePath());
    QString reason;
    // Taken before the read: if another writer lands between the stat and the read, m_knownStamp
    // is older than the contents, and the next change rereads the file rather than missing that
    // write.
    const std::optional<Stamp> stamp = stampOnDisk();
    // When the file is unusable, m_knownStamp stays empty, so the first change always rereads;
    // after a successful set aside that read finds the file missing and writes a fresh one.
    if (load(m_values, reason) == Load::unusable) {
        log(putAside(reason, QStringLiteral("the app starts with default settings"), true));
    } else {
        m_knownStamp = stamp;
    }
}

QString FileSettingsStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillshot/Quillshot.json");
}

std::optional<FileSettingsStore::Stamp> FileSettingsStore::stampOnDisk() const
{
    struct stat info = {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        return std::nullopt;
    }
    // Nanoseconds since the epoch, e.g. 5 s and 20 ns give 5000000020; device and inode catch a
    // file replaced by rename even when its size and time match.
    return Stamp{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size),
                 qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

FileSettingsStore::Load FileSettingsStore::load(QVariantMap& values, QString& reason) const
{
    const auto tooLarge = [&reason](qint64 bytes) {
        reason = QStringLiteral("it is %1 MiB, far more than any settings file").arg(bytes / (1024 * 1024));
        return Load::unusable;
    };
    // Looked at before it is opened: a huge file is not read only to be refused.
    if (const std::optional<Stamp> stamp = stampOnDisk(); stamp && stamp->size > maximumFileBytes) {
        return tooLarge(stamp->size);
    }
    // Counted before the read, so a read that finds the file missing counts too.
    ++m_fileReads;
    const DurableFile::Contents contents = DurableFile::read(m_path);
    switch (contents.status) {
    case DurableFile::Contents::Status::missing:
        return Load::missing;
    case DurableFile::Contents::Status::notRegular:
    case DurableFile::Contents::Status::unreadable:
        reason = contents.reason;
        return Load::unusable;
    case DurableFile::Contents::Status::read:
        break;
    }
    if (contents.bytes.size() > maximumFileBytes) {
        return tooLarge(contents.bytes.size());
    }
    // A file holding only whitespace is empty settings, not damage; values is cleared so a reread
    // drops keys that are gone.
    if (contents.bytes.trimmed().isEmpty()) {
        values.clear();
        return Load::read;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(contents.bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        reason = QStringLiteral("not JSON: %1 at byte %2").arg(error.errorString()).arg(error.offset);
        return Load::unusable;
    }
    if (!document.isObject()) {
        reason = QStringLiteral("not a JSON object");
        return Load::unusable;
    }
    values = document.object().toVariantMap();
    return Load::read;
}

QString FileSettingsStore::putAside(const QString& reason, const QString& consequence, bool atStart)
{
    QString failure;
    // values and m_knownStamp are left alone here, so the settings in memory survive and go to the
    // new file.
    if (const std::optional<QString> aside = DurableFile::setAside(m_path, &failure)) {
        m_setAsidePath = *aside;
        note({.kind = Trouble::Kind::setAside, .reason = reason, .setAsidePath = *aside, .atStart = atStart});
        return QStringLiteral("[Settings] %1 can't be used (%2), so it was moved aside to %3 and %4")
            .arg(m_path, reason, *aside, consequence);
    }
    // From here on change() neither stats nor writes.
    m_memoryOnly = true;
    note({.kind = Trouble::Kind::notSaved,
          .reason = QStringLiteral("%1, and it can't be moved aside (%2)").arg(reason, failure),
          .atStart = atStart});
    return QStringLiteral("[Settings] %1 can't be used (%2) and can't be moved aside (%3): settings are kept "
                          "in memory for this run and not saved")
        .arg(m_path, reason, failure);
}

void FileSettingsStore::note(Trouble trouble)
{
    // Only the kind is compared: a second set aside of a different file is not kept, though
    // m_setAsidePath still moves to it.
    for (const Trouble& known : std::as_const(m_troubles)) {
        if (known.kind == trouble.kind) {
            return;
        }
    }
    m_troubles.append(std::move(trouble));
}

QList<FileSettingsStore::Trouble> FileSettingsStore::troubles() const
{
    QMutexLocker locker(&m_mutex);
    return m_troubles;
}

QVariant FileSettingsStore::value(const QString& key) const
{
    QMutexLocker locker(&m_mutex);
    return m_values.value(key);
}

void FileSettingsStore::setValue(const QString& key, const QVariant& value)
{
    change(key, storedForm(value));
}

void FileSettingsStore::remove(const QString& key)
{
    change(key, std::nullopt);
}

QStringList FileSettingsStore::keys() const
{
    QMutexLocker locker(&m_mutex);
    return m_values.keys();
}

int FileSettingsStore::fileReads() const
{
    QMutexLocker locker(&m_mutex);
    return m_fileReads;
}

int FileSettingsStore::fileWrites() const
{
    QMutexLocker locker(&m_mutex);
    return m_fileWrites;
}

QString FileSettingsStore::setAsidePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_setAsidePath;
}

bool FileSettingsStore::isMemoryOnly() const
{
    QMutexLocker locker(&m_mutex);
    return m_memoryOnly;
}

void FileSettingsStore::change(const QString& key, const std::optional<QVariant>& value)
{
    // Logged and signalled once the lock is let go: the log and the listeners may read settings.
    QString message;
    bool newTrouble = false;
    {
        QMutexLocker locker(&m_mutex);
        const qsizetype troublesBefore = m_troubles.size();
        const auto held = m_values.constFind(key);
        // For a set, unchanged means the key is held with an equal value; for a removal, it means
        // the key is already absent.
        const bool unchanged =
            value ? held != m_values.constEnd() && *held == *value : held == m_values.constEnd();
        // An unchanged value still goes on while earlier edits are unwritten, so any call retries
        // a failed write.
        if (unchanged && m_unwritten.isEmpty()) {
            return;
        }
        // A later edit of the same key replaces the queued one, so the last edit wins when it is
        // replayed.
        m_unwritten.insert(key, value);
        const std::optional<Stamp> stamp = m_memoryOnly ? std::nullopt : stampOnDisk();
        // With no known stamp, the file is reread even when it is still missing, since stamp and
        // m_knownStamp are then both empty.
        if (!m_memoryOnly && (stamp != m_knownStamp || !m_knownStamp)) {
            // Changed on disk since we last saw it (or gone): read again first, so a damaged file
            // is caught before it is replaced and another writer's keys are not undone.
            QVariantMap onDisk;
            QString reason;
            switch (load(onDisk, reason)) {
            case Load::read:
                m_values = std::move(onDisk);
                break;
            // Nothing on disk: the map in memory stays and is written as the new file.
            case Load::missing:
                break;
            case Load::unusable:
                // putAside may switch the store to memory only, and then the write below is
                // skipped.
                message = putAside(reason, QStringLiteral("the settings in use go to a new file"), false);
                break;
            }
        }
        for (auto it = m_unwritten.cbegin(); it != m_unwritten.cend(); ++it) {
            if (it.value()) {
                m_values.insert(it.key(), *it.value());
            } else {
                m_values.remove(it.key());
            }
        }
        if (!m_memoryOnly) {
            const QByteArray bytes =
                QJsonDocument(QJsonObject::fromVariantMap(m_values)).toJson(QJsonDocument::Indented);
            // The folder may have been removed while the app ran.
            UserFileMode::makeFolders(QFileInfo(m_path).absolutePath());
            if (const std::optional<QString> failure = DurableFile::replace(m_path, bytes)) {
                // A set-aside message wins over this one, and only the first failure of a run of
                // failed writes is logged; a success resets that.
                if (!m_writeFailureLogged && message.isEmpty()) {
                    message = QStringLiteral("[Settings] Could not save %1: %2; the change is kept in memory")
                                  .arg(m_path, *failure);
                }
                m_writeFailureLogged = true;
                note({.kind = Trouble::Kind::notSaved, .reason = *failure});
            } else {
                ++m_fileWrites;
                m_unwritten.clear();
                m_writeFailureLogged = false;
                // Stat again after the write so this store's own file matches m_knownStamp next
                // time.
                m_knownStamp = stampOnDisk();
            }
        }
        newTrouble = m_troubles.size() != troublesBefore;
    }
    log(message);
    if (newTrouble) {
        Q_EMIT troubleFound();
    }
}
