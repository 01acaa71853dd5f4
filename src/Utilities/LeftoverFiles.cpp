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
#include <QThreadPool>

namespace {

// A write of this run finishes well within it.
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

bool isTemporaryRecording(const QString& fileName)
{
    return fileName.endsWith(QStringLiteral(".tmp.mp4")) || fileName.endsWith(QStringLiteral(".tmp.mov"));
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
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kMinimumAgeSeconds);
    QThreadPool::globalInstance()->start([folders, before] {
        if (const int removed = remove(folders, before); removed > 0) {
            DiagnosticLog::info(
                QStringLiteral("[App] Removed %1 temporary file(s) left by an interrupted write")
                    .arg(removed));
        }
    });
}

int LeftoverFiles::removeDownloads(const QString& folder, const QDateTime& before)
{
    int removed = 0;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        if (SyncService::isDownloadFileName(entry.fileName()) && entry.lastModified() < before &&
            QFile::remove(entry.absoluteFilePath())) {
            ++removed;
        }
    }
    return removed;
}

void LeftoverFiles::removeDownloadsInBackground(const QString& folder)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-kMinimumAgeSeconds);
    QThreadPool::globalInstance()->start([folder, before] {
        if (const int removed = removeDownloads(folder, before); removed > 0) {
            DiagnosticLog::info(
                QStringLiteral("[App] Removed %1 download(s) an interrupted run left in the cache")
                    .arg(removed));
        }
    });
}

QStringList LeftoverFiles::recordingFoldersOf(const AppSettings& settings)
{
    QStringList folders{settings.recordingSavePath(), AppSettings::defaultRecordingSavePath()};
    folders.removeAll(QString());
    folders.removeDuplicates();
    return folders;
}

LeftoverFiles::RecordingSalvage LeftoverFiles::salvageRecordings(const QStringList& folders,
                                                                 const QDateTime& before)
{
    RecordingSalvage salvage;
    for (const QString& folder : folders) {
        const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (!isTemporaryRecording(entry.fileName()) || entry.lastModified() >= before) {
                continue;
            }
            const QString path = entry.absoluteFilePath();
            const FragmentedMovieFile::Cut cut = FragmentedMovieFile::cutAtLastCompleteFragment(path);
            if (cut.kind == FragmentedMovieFile::Cut::Kind::noFrames && cut.error.isEmpty()) {
                if (QFile::remove(path)) {
                    salvage.removed << path;
                    DiagnosticLog::info(QStringLiteral("[App] Removed the unfinished recording \"%1\": it "
                                                       "holds no frame")
                                            .arg(entry.fileName()));
                    continue;
                }
            }
            QString problem = cut.error;
            std::optional<MovieFileProbe::Info> movie;
            if (problem.isEmpty() && cut.hasFrames()) {
                movie = MovieFileProbe::probe(path, &problem);
                if (movie && !movie->hasVideo) {
                    movie.reset();
                    problem = QStringLiteral("no video track");
                }
            } else if (problem.isEmpty()) {
                problem = QStringLiteral("not a movie that can be recovered");
            }
            const QString destination = finalPathFor(entry);
            if (movie && QFile::rename(path, destination)) {
                salvage.recovered << destination;
                DiagnosticLog::warn(QStringLiteral("[App] Recovered the recording \"%1\" (%2 s) that an "
                                                   "interrupted run left unfinished")
                                        .arg(QFileInfo(destination).fileName())
                                        .arg(movie->durationSeconds, 0, 'f', 1));
                continue;
            }
            if (movie) {
                problem = QStringLiteral("it could not be renamed");
            }
            salvage.leftAlone << path;
            DiagnosticLog::warn(QStringLiteral("[App] Left the unfinished recording \"%1\" in %2 for you: "
                                               "%3")
                                    .arg(entry.fileName(), folder, problem));
        }
    }
    return salvage;
}

void LeftoverFiles::salvageRecordingsInBackground(const QStringList& folders)
{
    // A recording of this run starts after this moment; anything older is an earlier run's.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    QThreadPool::globalInstance()->start([folders, before] { salvageRecordings(folders, before); });
}
