#include "Services/FileService.h"

#include "Models/AppSettings.h"
#include "Platform/CanberraSoundPlayer.h"
#include "Platform/DurableFile.h"
#include "Platform/PngEncoder.h"
#include "Platform/UserFileMode.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/EncodedImageMimeData.h"
#include "Services/FileError.h"
#include "Services/PendingSaves.h"
#include "Services/SyncService.h"
#include "Utilities/FileSystemError.h"
#include "Utilities/QuitPhase.h"
#include "Utilities/StoreFile.h"
#include "Views/ClipboardCopyHUDController.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>

namespace {

std::error_code makeFolder(const QString& path)
{
    std::error_code error;
    UserFileMode::makeFolders(path, &error);
    return error;
}

bool isTaken(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/'))) {
        return folder + name;
    }
    return folder + QLatin1Char('/') + name;
}

// Renames the written file to the path, or to the next free name when someone took the path
// meanwhile (without `nextFree`, the name taken is a failure), then has the folder flushed so that
// the name too survives a power loss; the user does not wait for that second flush (about 4 ms).
// Empty when the rename failed.
QString renameIntoPlace(const QFile& file, QString path, const std::function<QString()>& nextFree = {})
{
    for (int attempt = 0;; ++attempt) {
        const DurableFile::Rename outcome = DurableFile::renameWithoutReplacing(file.fileName(), path);
        if (outcome == DurableFile::Rename::done) {
            break;
        }
        if (outcome == DurableFile::Rename::failed || attempt == 8 || !nextFree) {
            return {};
        }
        path = nextFree();
    }
    DurableFile::syncFolderInBackground(QFileInfo(path).path());
    return path;
}

// Copies the file the way a screenshot is written: under a temporary name, flushed, renamed
// without replacing anything. Returns why it failed, or a null string.
QString copyWithoutReplacing(const QString& source, const QString& destination)
{
    const QString taken = QStringLiteral("Destination file exists");
    if (isTaken(destination)) {
        return taken;
    }
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return in.errorString();
    }
    QFile out;
    if (!DurableFile::openTemporaryBeside(destination, out)) {
        return out.errorString();
    }
    const QByteArray bytes = in.readAll();
    QString failure;
    if (in.error() != QFileDevice::NoError) {
        failure = in.errorString();
    } else if (out.write(bytes) != bytes.size() || !DurableFile::syncAndClose(out)) {
        failure = out.errorString();
    } else if (renameIntoPlace(out, destination).isEmpty()) {
        failure = isTaken(destination) ? taken : QStringLiteral("Could not rename the copy into place");
    }
    if (!failure.isNull()) {
        out.close();
        out.remove();
    }
    return failure;
}

} // namespace

FileService::FileService(QObject* parent)
    : FileService(PngEncoder::createDefault(), std::make_unique<CanberraSoundPlayer>(), parent)
{
}

FileService::FileService(std::unique_ptr<PngEncoder> pngEncoder, std::unique_ptr<SoundPlayer> soundPlayer,
                         QObject* parent)
    : QObject(parent)
    , m_pngEncoder(std::move(pngEncoder))
    , m_soundPlayer(std::move(soundPlayer))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_writeBoundAtQuit(PendingSaves::writeBoundAtQuit)
{
}

FileService::~FileService() = default;

QUrl FileService::save(const QImage& image, const AppSettings& settings)
{
    return saveNamed(image, settings, defaultBaseName(), settings.imageFormat());
}

QUrl FileService::save(const QImage& image, const AppSettings& settings, const QString& customName,
                       ImageFormat format)
{
    return saveNamed(image, settings, customName, format);
}

QString FileService::defaultBaseName() const
{
    return baseName(m_clock(), QLocale::system());
}

QString FileService::baseName(const QDateTime& time, const QLocale& locale)
{
    // "Ap" is the locale's AM/PM word as the locale writes it.
    return QStringLiteral("Screenshot ") +
           locale.toString(time, QStringLiteral("yyyy-MM-dd 'at' h.mm.ss Ap"));
}

std::optional<QString> FileService::fileNameProblem(const QString& baseName, ImageFormat format)
{
    if (baseName.contains(QLatin1Char('/'))) {
        return QStringLiteral("A file name can't contain \u201c/\u201d.");
    }
    if (baseName.contains(QChar(0))) {
        return QStringLiteral("A file name can't contain a NUL character.");
    }
    if (baseName == QLatin1String(".") || baseName == QLatin1String("..")) {
        return QStringLiteral("\u201c%1\u201d can't be used as a file name.").arg(baseName);
    }
    const NameParts parts = nameParts(baseName, format);
    const QString extension = QLatin1Char('.') + parts.extension;
    if ((parts.base + extension).toUtf8().size() > maximumFileNameBytes) {
        return QStringLiteral(
                   "The name is too long: a file name has at most %1 bytes, \u201c%2\u201d included.")
            .arg(maximumFileNameBytes)
            .arg(extension);
    }
    return std::nullopt;
}

std::optional<QString> FileService::folderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        return std::nullopt;
    }
    if (!info.isDir()) {
        return QStringLiteral("Not a directory");
    }
    // Permission bits don't tell (root, read-only mounts, special folders): only a try does.
    QFile probe;
    if (!DurableFile::openTemporaryBeside(joinPath(folder, QStringLiteral("probe.png")), probe)) {
        return probe.errorString();
    }
    probe.close();
    probe.remove();
    return std::nullopt;
}

FileService::NameParts FileService::nameParts(const QString& name, ImageFormat format)
{
    // A JPEG is as often typed ".jpg" as ".jpeg"; the listing and the editor take both.
    const QStringList typed = format == ImageFormat::jpeg
                                  ? QStringList{fileExtension(format), QStringLiteral("jpg")}
                                  : QStringList{fileExtension(format)};
    for (const QString& extension : typed) {
        const qsizetype base = name.size() - extension.size() - 1;
        // Something must be left before the dot: ".png" alone is a hidden file's whole name.
        if (base > 0 && name.at(base) == QLatin1Char('.') && name.endsWith(extension, Qt::CaseInsensitive)) {
            return {name.left(base), name.mid(base + 1)};
        }
    }
    return {name, fileExtension(format)};
}

QString FileService::nextFreePath(const QString& folder, const QString& baseName, const QString& extension)
{
    QString candidate = joinPath(folder, baseName + QLatin1Char('.') + extension);
    for (qint64 n = 2; isTaken(candidate); ++n) {
        // A name that just fits has no room for the number: it gives up characters at its end
        // rather than making a name the file system refuses.
        const QString suffix = QStringLiteral(" (%1).%2").arg(n).arg(extension);
        QString base = baseName;
        while (!base.isEmpty() && (base + suffix).toUtf8().size() > maximumFileNameBytes) {
            base.chop(base.size() >= 2 && base.back().isLowSurrogate() ? 2 : 1);
        }
        candidate = joinPath(folder, base + suffix);
    }
    return candidate;
}

QUrl FileService::saveNamed(const QImage& image, const AppSettings& settings, const QString& baseName,
                            ImageFormat format)
{
    // An image the chosen format can't hold is written as PNG under the same base name ("report.jpeg"
    // typed becomes "report.png"): a format that fails every time must not cost the capture.
    const ImageFormat written = formatHolding(format, image.size());
    QString base = baseName;
    if (written != format) {
        base = nameParts(baseName, format).base;
        DiagnosticLog::warn(QStringLiteral("[FileService] %1 (%2 x %3 px)")
                                .arg(*formatSubstitutionNote(format, image.size()))
                                .arg(image.width())
                                .arg(image.height()));
    }
    if (QuitPhase::nobodyCanAnswer()) {
        return saveAtQuit(image, settings, base, written);
    }
    QString path;
    try {
        path =
            writeImageFile(*m_pngEncoder, image, settings.savePath(), base, written, settings.jpegQuality());
    } catch (const FileError& error) {
        // The capture must survive a failed save: the clipboard keeps it for the user, and the
        // copy notice and the error say where it went, even for a user who doesn't copy captures
        // otherwise.
        copyToClipboard(image);
        throw error.withCaptureOnClipboard();
    } catch (...) {
        copyToClipboard(image);
        throw;
    }
    const QUrl fileURL = QUrl::fromLocalFile(path);
    if (settings.playSound()) {
        m_soundPlayer->play(QStringLiteral("camera-shutter"));
    }
    if (syncService) {
        triggerSyncIfEnabled(fileURL, image, written, QStringLiteral("capture"));
    }
    copyToBackupIfEnabled(fileURL, settings);
    return fileURL;
}

QUrl FileService::saveAtQuit(const QImage& image, const AppSettings& settings, const QString& baseName,
                             ImageFormat format)
{
    // Nobody is left to fix the chosen folder, and the clipboard goes with the process: a folder
    // that fails gives way to the default one, then to the app's own.
    QStringList folders{settings.savePath()};
    for (const QString& fallback : {AppSettings::defaultSavePath(), StoreFile::applicationDataFolder()}) {
        if (!folders.contains(fallback)) {
            folders.append(fallback);
        }
    }
    struct Outcome {
        QString path;
        QList<FileError> failures;
        QString backupFailure;
    };
    const auto outcome = std::make_shared<Outcome>();
    const bool finished = PendingSaves::writeWithin(
        [encoder = m_pngEncoder, image, folders, baseName, format, quality = settings.jpegQuality(),
         backup = backupFolder(settings), outcome] {
            for (const QString& folder : folders) {
                try {
                    outcome->path = writeImageFile(*encoder, image, folder, baseName, format, quality);
                    break;
                } catch (const FileError& error) {
                    outcome->failures.append(error);
                } catch (...) {
                    // Out of memory, say.
                    outcome->failures.append(FileError(FileError::Code::writeFailed, folder, QString()));
                }
            }
            if (!outcome->path.isEmpty() && backup) {
                outcome->backupFailure = copyToBackup(outcome->path, *backup);
            }
        },
        m_writeBoundAtQuit);

    const NameParts parts = nameParts(baseName, format);
    const QString name = parts.base + QLatin1Char('.') + parts.extension;
    const auto warn = [](const QString& line) {
        DiagnosticLog::shared().log(DiagnosticLog::Level::warn,
                                    QStringLiteral("[FileService] quitting: ") + line);
    };
    if (!finished) {
        warn(QStringLiteral(
                 "the save of \u201c%1\u201d in \u201c%2\u201d did not finish within %3 ms (the disk is "
                 "not answering); the capture is lost, and what was written of it stays hidden until "
                 "the next start")
                 .arg(name, folders.first())
                 .arg(m_writeBoundAtQuit.count()));
        throw FileError(FileError::Code::writeFailed, folders.first(),
                        QStringLiteral("The disk did not answer"));
    }
    QStringList failures;
    for (const FileError& failure : std::as_const(outcome->failures)) {
        failures.append(failure.description());
    }
    if (outcome->path.isEmpty()) {
        warn(QStringLiteral("the capture \u201c%1\u201d is lost: it could be written nowhere. %2")
                 .arg(name, failures.join(QLatin1Char(' '))));
        throw outcome->failures.last();
    }
    const QFileInfo saved(outcome->path);
    if (failures.isEmpty()) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::info,
            QStringLiteral("[FileService] quitting: saved \u201c%1\u201d in \u201c%2\u201d")
                .arg(saved.fileName(), saved.path()));
    } else {
        warn(QStringLiteral("%1 Saved \u201c%2\u201d in \u201c%3\u201d instead.")
                 .arg(failures.join(QLatin1Char(' ')), saved.fileName(), saved.path()));
    }
    if (!outcome->backupFailure.isNull()) {
        reportBackupFailure(outcome->backupFailure);
    }
    const QUrl fileURL = QUrl::fromLocalFile(outcome->path);
    if (syncService) {
        triggerSyncIfEnabled(fileURL, image, format, QStringLiteral("capture"));
    }
    return fileURL;
}

QString FileService::writeImageFile(PngEncoder& pngEncoder, const QImage& image, const QString& folder,
                                    const QString& baseName, ImageFormat format, double jpegQuality)
{
    if (fileNameProblem(baseName, format)) {
        throw FileError(FileError::Code::couldNotCreateDestination);
    }
    const NameParts parts = nameParts(baseName, format);
    const QString& base = parts.base;
    const QString& extension = parts.extension;
    QString path = nextFreePath(folder, base, extension);
    // Every failure names the folder and the system's reason: the user has to fix the folder.
    const QString target = QFileInfo(path).path();
    if (const std::error_code error = makeFolder(target)) {
        throw FileError(FileError::Code::couldNotCreateDestination, target,
                        FileSystemError(error).description());
    }
    // Written under a temporary name, flushed to the disk and renamed into place without
    // replacing anything, so an interrupted or failed write, or a power loss, never leaves part of
    // an image under the final name.
    QFile file;
    if (!DurableFile::openTemporaryBeside(path, file)) {
        throw FileError(FileError::Code::couldNotCreateDestination, target, file.errorString());
    }
    if (!encode(pngEncoder, image, format, jpegQuality, file) || !DurableFile::syncAndClose(file)) {
        const QString reason = DurableFile::writeFailureReason(file);
        file.close();
        file.remove();
        throw FileError(FileError::Code::writeFailed, target, reason);
    }
    path = renameIntoPlace(file, path, [&] { return nextFreePath(folder, base, extension); });
    if (path.isEmpty()) {
        file.remove();
        throw FileError(FileError::Code::writeFailed, target, QString());
    }
    return path;
}

bool FileService::encode(PngEncoder& pngEncoder, const QImage& image, ImageFormat format, double jpegQuality,
                         QIODevice& device)
{
    if (format == ImageFormat::png) {
        return pngEncoder.write(image, device);
    }
    QImageWriter writer(&device, "jpeg");
    writer.setQuality(std::clamp(qRound(jpegQuality * 100.0), 0, 100));
    return writer.write(image);
}

void FileService::triggerSyncIfEnabled(const QUrl& fileURL, const QImage& image, ImageFormat format,
                                       const QString& captureMode)
{
    // Runs on the shared pool and reports nothing back: the save never waits for the sync
    // engine, which accepts calls from any thread.
    const QPointer<SyncService> sync = syncService;
    const QString fileName = QFileInfo(fileURL.toLocalFile()).fileName();
    const QString formatName = rawValue(format);
    const int width = image.width();
    const int height = image.height();
    QThreadPool::globalInstance()->start([sync, fileURL, fileName, formatName, width, height, captureMode] {
        // QCoro's waitFor never returns when the task throws, which would hold this pool thread
        // for good: the hand-off catches everything itself and ends quietly.
        bool failed = false;
        auto handOff = [&]() -> QCoro::Task<> {
            try {
                auto queueing =
                    sync->enqueueCapture(fileURL, fileName, formatName, width, height, captureMode);
                co_await std::move(queueing);
            } catch (const std::exception& error) {
                DiagnosticLog::warn(QStringLiteral("[FileService] hand-off to sync failed: ") +
                                    QString::fromUtf8(error.what()));
                failed = true;
            } catch (...) {
                DiagnosticLog::warn(QStringLiteral("[FileService] hand-off to sync failed"));
                failed = true;
            }
        };
        if (!sync) {
            return;
        }
        QCoro::waitFor(handOff());
        if (failed) {
            return;
        }
        QFile file(fileURL.toLocalFile());
        if (!file.open(QIODevice::ReadOnly)) {
            return; // the upload queue already holds the file
        }
        const QByteArray data = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            return;
        }
        // The push waits for the network, which no pool thread may do: it runs on the main
        // thread, and this hand-off ends here.
        QMetaObject::invokeMethod(
            sync.data(),
            [sync, data, formatName, width, height, fileName] {
                if (sync) {
                    sync->pushToClipboard(data, formatName, width, height, fileName);
                }
            },
            Qt::QueuedConnection);
    });
}

std::optional<QString> FileService::backupFolder(const AppSettings& settings)
{
    if (!settings.backupEnabled() || !settings.backupPath()) {
        return std::nullopt;
    }
    return *settings.backupPath();
}

QString FileService::copyToBackup(const QString& source, const QString& folder)
{
    if (const std::error_code error = makeFolder(folder)) {
        return FileSystemError(error).description();
    }
    return copyWithoutReplacing(source, joinPath(folder, QFileInfo(source).fileName()));
}

void FileService::reportBackupFailure(const QString& failure)
{
    DiagnosticLog::warn(QStringLiteral("[FileService] Backup copy failed: ") + failure);
    Analytics::track(QStringLiteral("error_file_backup"), {{QStringLiteral("error"), failure}});
}

void FileService::copyToBackupIfEnabled(const QUrl& fileURL, const AppSettings& settings)
{
    if (const auto folder = backupFolder(settings)) {
        const QString failure = copyToBackup(fileURL.toLocalFile(), *folder);
        if (!failure.isNull()) {
            reportBackupFailure(failure);
        }
    }
}

void FileService::copyToClipboard(const QImage& image, const QUrl& savedFile)
{
    QFile file(savedFile.toLocalFile());
    const QString suffix = QFileInfo(file).suffix().toLower();
    QByteArray encoded;
    if (savedFile.isLocalFile() && (suffix == QLatin1String("png") || suffix == QLatin1String("jpeg")) &&
        file.open(QIODevice::ReadOnly)) {
        encoded = file.readAll();
    }
    if (!encoded.isEmpty()) {
        QGuiApplication::clipboard()->setMimeData(new EncodedImageMimeData(
            std::move(encoded),
            suffix == QLatin1String("png") ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")));
    } else {
        QGuiApplication::clipboard()->setImage(image.copy());
    }
    QMetaObject::invokeMethod(
        qApp, [] { ClipboardCopyHUDController::shared().show(QStringLiteral("Copied to clipboard")); },
        Qt::QueuedConnection);
}

const QSet<QString>& FileService::screenshotExtensions()
{
    static const QSet<QString> extensions = {QStringLiteral("png"), QStringLiteral("jpeg"),
                                             QStringLiteral("jpg")};
    return extensions;
}

QList<QUrl> FileService::screenshots(const QUrl& folder)
{
    QList<QUrl> result;
    for (const ScreenshotFile& file : screenshotFiles(folder)) {
        result.append(QUrl::fromLocalFile(file.path));
    }
    return result;
}

QList<FileService::ScreenshotFile> FileService::screenshotFiles(const QUrl& folder)
{
    namespace fs = std::filesystem;
    QList<ScreenshotFile> files;
    // Read straight from the file system: QFileInfo's local times cost a time-zone conversion
    // each, which dominates a folder of thousands of captures that is listed after every save.
    std::error_code listing;
    for (fs::directory_iterator at(QFile::encodeName(folder.toLocalFile()).toStdString(), listing);
         !listing && at != fs::directory_iterator(); at.increment(listing)) {
        const fs::directory_entry& entry = *at;
        std::error_code error;
        const QString name = QFile::decodeName(QByteArray::fromStdString(entry.path().filename().native()));
        if (name.startsWith(QLatin1Char('.')) || entry.is_directory(error) ||
            !screenshotExtensions().contains(QFileInfo(name).suffix().toLower())) {
            continue;
        }
        ScreenshotFile file;
        file.path = QFile::decodeName(QByteArray::fromStdString(entry.path().native()));
        const fs::file_time_type modified = entry.last_write_time(error);
        if (!error) {
            file.modifiedMsecs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::file_clock::to_sys(modified).time_since_epoch())
                                     .count();
        }
        const std::uintmax_t size = entry.file_size(error);
        if (!error) {
            file.sizeBytes = qint64(size);
        }
        files.append(std::move(file));
    }
    // An unreadable date counts as the distant past.
    std::stable_sort(files.begin(), files.end(), [](const ScreenshotFile& a, const ScreenshotFile& b) {
        return a.modifiedMsecs.value_or(LLONG_MIN) > b.modifiedMsecs.value_or(LLONG_MIN);
    });
    return files;
}

std::optional<QUrl> FileService::mostRecentScreenshot(const QUrl& folder)
{
    const QList<QUrl> all = screenshots(folder);
    if (all.isEmpty()) {
        return std::nullopt;
    }
    return all.first();
}
