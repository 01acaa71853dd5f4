#include "Utilities/LeftoverFiles.h"

#include "Models/AppSettings.h"
#include "Platform/DurableFile.h"
#include "Platform/FileSettingsStore.h"
#include "Platform/FragmentedMovieFile.h"
#include "Platform/MovieFileProbe.h"
#include "Services/DiagnosticLog.h"
#include "Services/RecordingService.h"
#include "Services/SyncService.h"
#include "Utilities/StoreFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThreadPool>

namespace {

// A write of this run, or a recording another Quillshot is finishing, is done well within it.
constexpr qint64 kMinimumAgeSeconds = 60;

// The name a finished movie gets for "NAME.tmp.EXT": "NAME.EXT", or "NAME (n).EXT" when taken.
QString finalPathFor(const QFileInfo& temporary)
{
    const QString name = temporary.fileName();
    const QString extension = temporary.suffix();
    const QString stem = name.left(name.size() - extension.size() - QStringLiteral(".tmp.").size());
    const QString wanted = temporary.dir().filePath(stem + QLatin1Char('.') + extension);
    return RecordingService::freeName(QUrl::fromLocalFile(wanted)).toLocalFile();
}

// The temporary names RecordingService::uniqueOutputURLs gives a recording, with either
// container's extension: "Quillshot Recording 2025-03-05 at 14.07.09 (2).tmp.mov".
bool isTemporaryRecording(const QString& fileName)
{
    static const QRegularExpression name(
        QStringLiteral("^Quillshot Recording [0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"
                       "(?: \\([0-9]+\\))?\\.tmp\\.(?:mp4|mov)$"));
    return name.match(fileName).hasMatch();
}

// Runs a removal of what was last changed a minute ago or earlier off the main thread, and logs
// how many files went (`logged` takes the count as %1).
void removeOldInBackground(std::function<int(const QDateTime& before)> removal, QString logged)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kMinimumAgeSeconds);
    QThreadPool::globalInstance()->start([removal = std::move(removal), logged = std::move(logged), before] {
        if (const int removed = removal(before); removed > 0) {
            DiagnosticLog::info(logged.arg(removed));
        }
    });
}

} // namespace

QStringList LeftoverFiles::foldersOf(const AppSettings& settings)
{
    QStringList folders{settings.savePath(), StoreFile::applicationDataFolder(),
                        QFileInfo(FileSettingsStore::defaultFilePath()).path()};
    if (const std::optional<QString> backup = settings.backupPath()) {
        folders.append(*backup);
    }
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

int LeftoverFiles::remove(const QStringList& folders, const QDateTime& before)
{
    int removed = 0;
    for (const QString& folder : folders) {
        removed += DurableFile::removeTemporaryFiles(folder, before);
    }
    return removed;
}

void LeftoverFiles::removeInBackground(const QStringList& folders)
{
    removeOldInBackground([folders](const QDateTime& before) { return remove(folders, before); },
                          QStringLiteral("[App] Removed %1 temporary file(s) left by an interrupted write"));
}

int LeftoverFiles::removeDownloads(const QString& folder, const QDateTime& before)
{
    return DurableFile::removeOldFiles(folder, before, &SyncService::isDownloadFileName);
}

void LeftoverFiles::removeDownloadsInBackground(const QString& folder)
{
    removeOldInBackground([folder](const QDateTime& before) { return removeDownloads(folder, before); },
                          QStringLiteral("[App] Removed %1 download(s) an interrupted run left in the cache"));
}

QStringList LeftoverFiles::recordingFoldersOf(const AppSettings& settings)
{
    QStringList folders{settings.recordingSavePath(), AppSettings::defaultRecordingSavePath()};
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

namespace {

using Salvage = LeftoverFiles::RecordingSalvage;

void leaveAlone(Salvage& result, const QFileInfo& entry, const QString& problem)
{
    result.leftAlone << entry.absoluteFilePath();
    DiagnosticLog::warn(QStringLiteral("[App] Left the unfinished recording \"%1\" in %2 for you: %3")
                            .arg(entry.fileName(), entry.absolutePath(), problem));
}

// The movie at the path as FFmpeg reads it: none, with the reason, unless it has a picture.
std::optional<MovieFileProbe::Info> playable(const QString& path, QString* problem)
{
    std::optional<MovieFileProbe::Info> movie = MovieFileProbe::probe(path, problem);
    if (movie && !movie->hasVideo) {
        *problem = QStringLiteral("no video track");
        return std::nullopt;
    }
    return movie;
}

void logRecovered(const QString& destination, const MovieFileProbe::Info& movie)
{
    DiagnosticLog::warn(QStringLiteral("[App] Recovered the recording \"%1\" (%2 s) that an interrupted run "
                                       "left unfinished")
                            .arg(QFileInfo(destination).fileName())
                            .arg(movie.durationSeconds, 0, 'f', 1));
}

// A leftover with other names (hard links) shares its bytes with them: its movie is copied out,
// and only its own name goes, so the other names keep every byte they had.
void salvageByCopy(Salvage& result, const QFileInfo& entry)
{
    const QString path = entry.absoluteFilePath();
    const QString destination = finalPathFor(entry);
    const FragmentedMovieFile::Cut copy =
        FragmentedMovieFile::copyUpToLastCompleteFragment(path, destination);
    if (!copy.error.isEmpty()) {
        leaveAlone(result, entry,
                   QStringLiteral("it has other names, and its movie could not be copied (") + copy.error +
                       QLatin1Char(')'));
        return;
    }
    QString problem;
    const std::optional<MovieFileProbe::Info> movie = playable(destination, &problem);
    if (!movie) {
        QFile::remove(destination);
        leaveAlone(result, entry, problem);
        return;
    }
    result.recovered << destination;
    logRecovered(destination, *movie);
    if (!QFile::remove(path)) {
        DiagnosticLog::warn(
            QStringLiteral("[App] Kept \"%1\" beside its recovered copy: its name could not be removed")
                .arg(entry.fileName()));
    }
}

void salvageOne(Salvage& result, const QFileInfo& entry)
{
    const QString path = entry.absoluteFilePath();
    const FragmentedMovieFile::Cut found = FragmentedMovieFile::inspect(path);
    if (!found.error.isEmpty()) {
        leaveAlone(result, entry, found.error);
        return;
    }
    switch (found.kind) {
    case FragmentedMovieFile::Cut::Kind::notAMovie:
        leaveAlone(result, entry, QStringLiteral("not a movie that can be recovered"));
        return;
    case FragmentedMovieFile::Cut::Kind::noFrames:
        // Removing one of its names leaves any other name as it was.
        if (QFile::remove(path)) {
            result.removed << path;
            DiagnosticLog::info(
                QStringLiteral("[App] Removed the unfinished recording \"%1\": it holds no frame")
                    .arg(entry.fileName()));
        } else {
            leaveAlone(result, entry, QStringLiteral("it holds no frame but could not be removed"));
        }
        return;
    case FragmentedMovieFile::Cut::Kind::cut:
        if (found.links > 1) {
            salvageByCopy(result, entry);
            return;
        }
        break;
    case FragmentedMovieFile::Cut::Kind::whole:
        break;
    }
    const FragmentedMovieFile::Cut cut = FragmentedMovieFile::cutAtLastCompleteFragment(path);
    if (!cut.error.isEmpty() || !cut.hasFrames()) {
        leaveAlone(result, entry,
                   cut.error.isEmpty() ? QStringLiteral("it changed while it was read") : cut.error);
        return;
    }
    QString problem;
    const std::optional<MovieFileProbe::Info> movie = playable(path, &problem);
    if (!movie) {
        leaveAlone(result, entry, problem);
        return;
    }
    const QString destination = finalPathFor(entry);
    if (DurableFile::renameWithoutReplacing(path, destination, &problem) != DurableFile::Rename::done) {
        leaveAlone(result, entry, QStringLiteral("it could not be renamed (") + problem + QLatin1Char(')'));
        return;
    }
    DurableFile::syncFolderInBackground(entry.absolutePath());
    result.recovered << destination;
    logRecovered(destination, *movie);
}

} // namespace

LeftoverFiles::RecordingSalvage
LeftoverFiles::salvageRecordings(const QStringList& folders, const QDateTime& before, const LockProbe& probe)
{
    RecordingSalvage result;
    for (const QString& folder : folders) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& entry : entries) {
            // A name of ours, and left long enough ago that no writer can still be starting on it
            // or finishing it; anything else is somebody else's or not done yet.
            if (!isTemporaryRecording(entry.fileName()) || entry.lastModified() >= before) {
                continue;
            }
            QString reason;
            switch (probe(entry.absoluteFilePath(), &reason)) {
            case FileWriteLock::Probe::free:
                salvageOne(result, entry);
                break;
            case FileWriteLock::Probe::held:
                result.leftAlone << entry.absoluteFilePath();
                DiagnosticLog::info(
                    QStringLiteral(
                        "[App] Left the recording \"%1\" alone: another Quillshot is still writing it")
                        .arg(entry.fileName()));
                break;
            case FileWriteLock::Probe::unknown:
                // Its writer may be alive where the lock can't be seen: it is not touched.
                leaveAlone(result, entry,
                           QStringLiteral("can't tell whether another Quillshot is still writing it (") +
                               reason + QLatin1Char(')'));
                break;
            }
        }
    }
    return result;
}

void LeftoverFiles::salvageRecordingsInBackground(const QStringList& folders)
{
    // A writer locks its file from the moment it makes it until the movie is finished, and the
    // move to the final name follows within moments: the margin keeps that move, and writers on
    // a file system whose locks another machine can't see, out of reach.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kMinimumAgeSeconds);
    QThreadPool::globalInstance()->start([folders, before] { salvageRecordings(folders, before); });
}
