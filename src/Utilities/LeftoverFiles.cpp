#include "Utilities/LeftoverFiles.h"

#include "Models/AppSettings.h"
#include "Platform/DurableFile.h"
#include "Platform/FileSettingsStore.h"
#include "Platform/FragmentedMovieFile.h"
#include "Platform/MovieFileProbe.h"
#include "Platform/WholeImageFile.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/RecordingService.h"
#include "Services/SavedElsewhere.h"
#include "Services/SyncService.h"
#include "Utilities/StoreFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThreadPool>

#include <atomic>
#include <optional>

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
const QString kTemporaryRecording =
    QStringLiteral("Quillshot Recording [0-9]{4}-[0-9]{2}-[0-9]{2} at [0-9]{2}\\.[0-9]{2}\\.[0-9]{2}"
                   "(?: \\([0-9]+\\))?\\.tmp\\.(?:mp4|mov)");

bool isTemporaryRecording(const QString& fileName)
{
    static const QRegularExpression name(QLatin1Char('^') + kTemporaryRecording + QLatin1Char('$'));
    return name.match(fileName).hasMatch();
}

// The hidden name a leftover's movie is copied out under before it takes its final name:
// ".Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4.k3x9f1.part".
QString copyNameFor(const QFileInfo& leftover)
{
    return leftover.dir().filePath(QLatin1Char('.') + leftover.fileName() + QLatin1Char('.') +
                                   QString::number(QRandomGenerator::global()->generate(), 36) +
                                   QStringLiteral(".part"));
}

bool isCopyOfARecording(const QString& fileName)
{
    static const QRegularExpression name(QStringLiteral("^\\.") + kTemporaryRecording +
                                         QStringLiteral("\\.[0-9a-z]{1,7}\\.part$"));
    return name.match(fileName).hasMatch();
}

// Set when the app starts to quit: a salvage under way stops between two pieces of a copy.
std::atomic<bool> g_salvageStopped{false};

// The salvage's own thread: a long copy holds neither the shared pool nor, past its stop, the quit.
QThreadPool& salvageThread()
{
    struct SingleThread : QThreadPool {
        SingleThread() { setMaxThreadCount(1); }
    };
    static SingleThread pool;
    return pool;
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

// The format a temporary file's image was written in, told by the extension of the name it was
// meant for; none when that is not a screenshot's name.
std::optional<WholeImageFile::Format> imageFormatOf(const QString& finalName)
{
    const QString extension = QFileInfo(finalName).suffix().toLower();
    if (!FileService::screenshotExtensions().contains(extension)) {
        return std::nullopt;
    }
    return extension == QStringLiteral("png") ? WholeImageFile::Format::png : WholeImageFile::Format::jpeg;
}

// One path for a file whichever way its folder was named.
QString samePath(const QString& path)
{
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(file.absoluteFilePath()) : canonical;
}

// Removes a temporary file whose image a quit saved in another folder, by its path: its folder may
// no longer be one a start looks at (the save folder changed since). Returns whether it is settled.
bool settleSavedElsewhere(const QString& path, const QDateTime& before, LeftoverFiles::Cleanup& result)
{
    if (DurableFile::isGone(path)) {
        return true;
    }
    const QFileInfo part(path);
    if (!part.exists() && !part.isSymLink()) {
        // Its folder is missing, or can't be looked into: the file may still be there.
        return false;
    }
    if (!part.isFile() || part.isSymLink() || !DurableFile::isTemporaryName(part.fileName())) {
        // Not the file the save wrote; the folders' look never puts such a file back either.
        return true;
    }
    if (part.lastModified() >= before) {
        return false;
    }
    QFile file(path);
    if (!file.remove()) {
        DiagnosticLog::warn(
            QStringLiteral("[App] Left \"%1\" in \"%2\": its image was saved elsewhere, but it could not be "
                           "removed (%3)")
                .arg(part.fileName(), part.absolutePath(), file.errorString()));
        return false;
    }
    ++result.removed;
    DiagnosticLog::info(QStringLiteral("[App] Removed \"%1\" in \"%2\": its image was saved elsewhere")
                            .arg(part.fileName(), part.absolutePath()));
    return true;
}

// Gives the whole image the name it was meant for in its folder. A name taken meanwhile goes to
// the next number: " (2)", as a save numbers, even for an annotated copy whose own saves number
// "-annotated-2"; the name only has to be free and tell the user which capture it is. Returns the
// path it took, or none (logged) when the rename failed.
QString putBack(const QFileInfo& entry, const QString& finalName)
{
    const QString folder = entry.absolutePath();
    const QFileInfo wanted(finalName);
    QString problem;
    DurableFile::Rename renamed = DurableFile::Rename::nameTaken;
    QString destination;
    for (int attempt = 0; attempt < 8 && renamed == DurableFile::Rename::nameTaken; ++attempt) {
        destination = FileService::nextFreePath(folder, wanted.completeBaseName(), wanted.suffix());
        renamed = DurableFile::renameWithoutReplacing(entry.absoluteFilePath(), destination, &problem);
    }
    if (renamed != DurableFile::Rename::done) {
        DiagnosticLog::warn(
            QStringLiteral("[App] Left \"%1\" in \"%2\": it holds the whole image of \"%3\" but "
                           "could not be renamed (%4)")
                .arg(entry.fileName(), folder, finalName, problem));
        return {};
    }
    DurableFile::syncFolder(folder);
    DiagnosticLog::warn(
        QStringLiteral("[App] Put back \"%1\" in \"%2\": a save cut short had written the whole image")
            .arg(QFileInfo(destination).fileName(), folder));
    return destination;
}

} // namespace

QStringList LeftoverFiles::foldersOf(const AppSettings& settings)
{
    QStringList folders{settings.savePath(), AppSettings::defaultSavePath(),
                        StoreFile::applicationDataFolder(),
                        QFileInfo(FileSettingsStore::defaultFilePath()).path()};
    if (const std::optional<QString> backup = settings.backupPath()) {
        folders.append(*backup);
    }
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

LeftoverFiles::Cleanup LeftoverFiles::remove(const QStringList& folders, const QDateTime& before,
                                             const QSet<QString>& alreadySaved)
{
    QSet<QString> savedElsewhere;
    for (const QString& path : alreadySaved) {
        savedElsewhere.insert(samePath(path));
    }
    Cleanup result;
    for (const QString& path : alreadySaved) {
        if (settleSavedElsewhere(path, before, result)) {
            result.settled << path;
        }
    }
    for (const QString& folder : folders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
        for (const QFileInfo& entry : entries) {
            if (!DurableFile::isTemporaryName(entry.fileName()) || entry.lastModified() >= before) {
                continue;
            }
            const QString path = entry.absoluteFilePath();
            if (savedElsewhere.contains(samePath(path))) {
                // Dealt with above by its path; one still here could not be removed.
                continue;
            }
            const QString finalName = DurableFile::finalNameOf(entry.fileName());
            if (const std::optional<WholeImageFile::Format> format = imageFormatOf(finalName)) {
                QString problem;
                switch (WholeImageFile::check(path, *format, &problem)) {
                case WholeImageFile::Verdict::whole:
                    if (const QString restored = putBack(entry, finalName); !restored.isEmpty()) {
                        result.restored << restored;
                    }
                    continue;
                case WholeImageFile::Verdict::unreadable:
                    // Whether it holds the image can't be told: it waits for a start that can read it.
                    DiagnosticLog::warn(
                        QStringLiteral("[App] Left \"%1\" in \"%2\": it could not be read (%3)")
                            .arg(entry.fileName(), entry.absolutePath(), problem));
                    continue;
                case WholeImageFile::Verdict::notWhole:
                    break;
                }
            }
            if (QFile::remove(path)) {
                ++result.removed;
            }
        }
    }
    return result;
}

void LeftoverFiles::removeInBackground(const QStringList& folders, const QSet<QString>& alreadySaved)
{
    removeOldInBackground(
        [folders, alreadySaved](const QDateTime& before) {
            const Cleanup cleanup = remove(folders, before, alreadySaved);
            SavedElsewhere::forget(cleanup.settled);
            return cleanup.removed;
        },
        QStringLiteral("[App] Removed %1 temporary file(s) left by an interrupted write"));
}

int LeftoverFiles::removeDownloads(const QString& folder, const QDateTime& before)
{
    return DurableFile::removeOldFiles(folder, before, &SyncService::isDownloadFileName);
}

void LeftoverFiles::removeDownloadsInBackground(const QString& folder)
{
    removeOldInBackground(
        [folder](const QDateTime& before) { return removeDownloads(folder, before); },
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

// A leftover with other names (hard links) shares its bytes with them: its movie is copied out
// under a hidden name, which takes the final name once it is whole and on the disk, and only then
// does the leftover's own name go, so the other names keep every byte they had. A copy that the
// quit stops, or that a kill cuts off, leaves the leftover as it was for the next start.
void salvageByCopy(Salvage& result, const QFileInfo& entry)
{
    const QString path = entry.absoluteFilePath();
    const QString temporary = copyNameFor(entry);
    const FragmentedMovieFile::Cut copy = FragmentedMovieFile::copyUpToLastCompleteFragment(
        path, temporary, [] { return g_salvageStopped.load(); });
    if (copy.stopped) {
        // The app is quitting: the log is no longer written, and the next start takes it up again.
        result.leftAlone << path;
        return;
    }
    if (!copy.error.isEmpty()) {
        leaveAlone(result, entry,
                   QStringLiteral("it has other names, and its movie could not be copied (") + copy.error +
                       QLatin1Char(')'));
        return;
    }
    QString problem;
    const std::optional<MovieFileProbe::Info> movie = playable(temporary, &problem);
    if (!movie) {
        QFile::remove(temporary);
        leaveAlone(result, entry, problem);
        return;
    }
    // A name taken since it was found free goes to the next number.
    QString destination;
    DurableFile::Rename renamed = DurableFile::Rename::nameTaken;
    for (int attempt = 0; attempt < 8 && renamed == DurableFile::Rename::nameTaken; ++attempt) {
        destination = finalPathFor(entry);
        renamed = DurableFile::renameWithoutReplacing(temporary, destination, &problem);
    }
    if (renamed != DurableFile::Rename::done) {
        QFile::remove(temporary);
        leaveAlone(result, entry,
                   QStringLiteral("its copy could not be given its name (") + problem + QLatin1Char(')'));
        return;
    }
    result.recovered << destination;
    logRecovered(destination, *movie);
    // Right after the rename, so that no kill between the two leaves the leftover to be copied
    // again; the folder's journal keeps them in this order.
    if (!QFile::remove(path)) {
        DiagnosticLog::warn(
            QStringLiteral("[App] Kept \"%1\" beside its recovered copy: its name could not be removed")
                .arg(entry.fileName()));
    }
    DurableFile::syncFolder(entry.absolutePath());
}

// Copies that a kill cut off before they took their final name: one that no live process holds
// goes (and where locks can't be told, one left a while ago).
void removeDeadCopies(const QString& folder, const QDateTime& before, const LeftoverFiles::LockProbe& probe)
{
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (!isCopyOfARecording(entry.fileName())) {
            continue;
        }
        const FileWriteLock::Probe found = probe(entry.absoluteFilePath(), nullptr);
        const bool dead = found == FileWriteLock::Probe::free ||
                          (found == FileWriteLock::Probe::unknown && entry.lastModified() < before);
        if (dead && QFile::remove(entry.absoluteFilePath())) {
            DiagnosticLog::info(
                QStringLiteral("[App] Removed \"%1\": a copy of a recording that an interrupted run left")
                    .arg(entry.fileName()));
        }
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
        removeDeadCopies(folder, before, probe);
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (g_salvageStopped) {
                return result;
            }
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
    g_salvageStopped = false;
    salvageThread().start([folders, before] { salvageRecordings(folders, before); });
}

bool LeftoverFiles::stopSalvage(std::chrono::milliseconds patience)
{
    g_salvageStopped = true;
    return salvageThread().waitForDone(int(patience.count()));
}

bool LeftoverFiles::waitForSalvage()
{
    return salvageThread().waitForDone();
}
