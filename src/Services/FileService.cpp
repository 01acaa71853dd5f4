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
#include "Services/ImageFileName.h"
#include "Services/PendingSaves.h"
#include "Services/SavedElsewhere.h"
#include "Services/SyncHandOff.h"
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

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(QLatin1Char('/'))) {
        return folder + name;
    }
    return folder + QLatin1Char('/') + name;
}

// Copies the file the way a screenshot is written: under a temporary name, flushed, renamed
// without replacing anything. Returns why it failed, or a null string.
QString copyWithoutReplacing(const QString& source, const QString& destination)
{
    const QString taken = QStringLiteral("Destination file exists");
    if (ImageFileName::isTaken(destination)) {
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
    } else if (const DurableFile::Rename renamed =
                   DurableFile::renameWithoutReplacing(out.fileName(), destination);
               renamed != DurableFile::Rename::done) {
        failure = renamed == DurableFile::Rename::nameTaken
                      ? taken
                      : QStringLiteral("Could not rename the copy into place");
    } else {
        DurableFile::syncFolderInBackground(QFileInfo(destination).path());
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
    m_quitPngEncoder = PngEncoder::createForQuit();
}

FileService::FileService(std::unique_ptr<PngEncoder> pngEncoder, std::unique_ptr<SoundPlayer> soundPlayer,
                         QObject* parent)
    : QObject(parent)
    , m_pngEncoder(std::move(pngEncoder))
    , m_quitPngEncoder(m_pngEncoder)
    , m_soundPlayer(std::move(soundPlayer))
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_quitBounds(QuitImageSave::quitBounds)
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
    return ImageFileName(baseName, extension).firstFreeIn(folder);
}

QStringList FileService::saveFolders(const QString& chosen)
{
    QStringList folders{chosen};
    for (const QString& fallback : {AppSettings::defaultSavePath(), StoreFile::applicationDataFolder()}) {
        if (!folders.contains(fallback)) {
            folders.append(fallback);
        }
    }
    return folders;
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
    // The chosen folder first; one that can't take the file gives way to the next, so that a folder
    // removed, replaced by a file or full never costs a capture.
    QString path;
    QList<FileError> failures;
    try {
        for (const QString& folder : saveFolders(settings.savePath())) {
            try {
                path = writeImageFile(*m_pngEncoder, image, folder, base, written, settings.jpegQuality());
                break;
            } catch (const FileError& error) {
                failures.append(error);
                if (!error.isFolderProblem()) {
                    break; // the image itself: no other folder would take it
                }
            }
        }
    } catch (...) {
        copyToClipboard(image);
        throw;
    }
    if (path.isEmpty()) {
        // The clipboard keeps it for the user, and the copy notice and the error say where it went,
        // even for a user who doesn't copy captures otherwise.
        copyToClipboard(image);
        throw failures.first().withCaptureOnClipboard();
    }
    const QUrl fileURL = QUrl::fromLocalFile(path);
    if (!failures.isEmpty()) {
        keepSavedElsewhere(image, settings, path, written, failures);
        throw failures.first().withCaptureSavedIn(path);
    }
    if (settings.playSound()) {
        m_soundPlayer->play(QStringLiteral("camera-shutter"));
    }
    if (syncService) {
        triggerSyncIfEnabled(fileURL, image, written, QStringLiteral("capture"));
    }
    copyToBackupIfEnabled(fileURL, settings);
    return fileURL;
}

void FileService::keepSavedElsewhere(const QImage& image, const AppSettings& settings, const QString& path,
                                     ImageFormat format, const QList<FileError>& failures)
{
    QStringList reasons;
    for (const FileError& failure : failures) {
        reasons.append(failure.description());
    }
    const QFileInfo saved(path);
    DiagnosticLog::warn(QStringLiteral("[FileService] %1 Saved \u201c%2\u201d in \u201c%3\u201d instead.")
                            .arg(reasons.join(QLatin1Char(' ')), saved.fileName(), saved.path()));
    const QUrl fileURL = QUrl::fromLocalFile(path);
    if (syncService) {
        triggerSyncIfEnabled(fileURL, image, format, QStringLiteral("capture"));
    }
    copyToBackupIfEnabled(fileURL, settings);
    copyToClipboard(image, fileURL);
}

QUrl FileService::saveAtQuit(const QImage& image, const AppSettings& settings, const QString& baseName,
                             ImageFormat format)
{
    if (const auto problem = fileNameProblem(baseName, format)) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::warn,
            QStringLiteral("[FileService] quitting: the capture \u201c%1\u201d is lost: %2")
                .arg(baseName, *problem));
        throw FileError(FileError::Code::couldNotCreateDestination, {}, *problem);
    }
    // Nobody is left to fix the chosen folder, and the clipboard goes with the process.
    const NameParts parts = nameParts(baseName, format);
    const QString name = parts.base + QLatin1Char('.') + parts.extension;
    const QuitImageSave::Outcome outcome =
        QuitImageSave::run({.image = image,
                            .format = format,
                            .jpegQuality = settings.jpegQuality(),
                            .pngEncoder = m_quitPngEncoder,
                            .folders = saveFolders(settings.savePath()),
                            .name = ImageFileName(parts.base, parts.extension)},
                           m_quitBounds, [&](const QuitImageSave::Outcome& settled) {
                               settleAtQuit(settled, image, settings, name, format);
                           });
    if (outcome.path.isEmpty()) {
        throw outcome.failures.last();
    }
    return QUrl::fromLocalFile(outcome.path);
}

void FileService::settleAtQuit(const QuitImageSave::Outcome& outcome, const QImage& image,
                               const AppSettings& settings, const QString& name, ImageFormat format)
{
    const auto log = [](DiagnosticLog::Level level, const QString& line) {
        DiagnosticLog::shared().log(level, QStringLiteral("[FileService] quitting: ") + line);
    };
    if (outcome.path.isEmpty()) {
        log(DiagnosticLog::Level::warn,
            QStringLiteral("the capture \u201c%1\u201d is lost: it could be written nowhere. %2")
                .arg(name, outcome.failureText()));
        return;
    }
    // Every write that follows begins at once, on threads of their own, and is the quit's work from
    // its start (a Job): a display that goes during one of the waits below waits for all of them
    // before the process ends, within their bounds. The process ends soon after, and a file the
    // upload queue never heard of would not be uploaded.
    const QDeadlineTimer deadline(m_quitBounds.silence);
    const PendingSaves::Finished queued = syncService
                                              ? triggerSyncIfEnabled(QUrl::fromLocalFile(outcome.path), image,
                                                                     format, QStringLiteral("capture"))
                                              : PendingSaves::nothingToDo();
    const PendingSaves::Job queuing(
        queued, [] {}, deadline);
    // A copy, on a thread of its own: the backup's disk may be the one that stopped answering.
    const auto backupFailure = std::make_shared<QString>();
    const std::optional<QString> backup = backupFolder(settings);
    const PendingSaves::Finished copied =
        backup ? PendingSaves::startWrite([backupFailure, source = outcome.path, folder = *backup] {
            *backupFailure = copyToBackup(source, folder);
        })
               : PendingSaves::nothingToDo();
    PendingSaves::Job copying(
        copied,
        [backupFailure] {
            if (!backupFailure->isNull()) {
                reportBackupFailure(*backupFailure);
            }
        },
        deadline);

    const QFileInfo saved(outcome.path);
    if (outcome.elsewhere()) {
        log(DiagnosticLog::Level::warn, QStringLiteral("%1 Saved \u201c%2\u201d in \u201c%3\u201d instead.")
                                            .arg(outcome.failureText(), saved.fileName(), saved.path()));
        SavedElsewhere::add({outcome.path, settings.savePath(), outcome.abandonedParts},
                            m_quitBounds.silence);
    } else {
        log(DiagnosticLog::Level::info,
            QStringLiteral("saved \u201c%1\u201d in \u201c%2\u201d").arg(saved.fileName(), saved.path()));
    }
    if (PendingSaves::waitUntil([&] { return copied->load(); }, deadline)) {
        copying.settle();
    } else {
        reportBackupFailure(QStringLiteral("the backup folder's disk is not answering"));
    }
    if (syncService) {
        SyncHandOff::finishAtQuit(queued, QStringLiteral("[FileService]"), deadline);
    }
}

QString FileService::writeImageFile(PngEncoder& pngEncoder, const QImage& image, const QString& folder,
                                    const QString& baseName, ImageFormat format, double jpegQuality)
{
    if (fileNameProblem(baseName, format)) {
        throw FileError(FileError::Code::couldNotCreateDestination);
    }
    const NameParts parts = nameParts(baseName, format);
    const ImageFileName name(parts.base, parts.extension);
    QString path = name.firstFreeIn(folder);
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
    QString why;
    path = name.claim(file.fileName(), target, &why);
    if (path.isEmpty()) {
        file.remove();
        throw FileError(FileError::Code::writeFailed, target, why);
    }
    // The new name is there for everyone at once; the user does not wait for it to reach the disk
    // too (about 4 ms).
    DurableFile::syncFolderInBackground(target);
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

PendingSaves::Finished FileService::triggerSyncIfEnabled(const QUrl& fileURL, const QImage& image,
                                                         ImageFormat format, const QString& captureMode)
{
    const QPointer<SyncService> sync = syncService;
    const QString formatName = rawValue(format);
    const QSize size = image.size();
    // At a quit the push would never run: the main thread takes no more work.
    const bool quitting = QuitPhase::nobodyCanAnswer();
    return SyncHandOff::start(sync, {fileURL, formatName, size, captureMode}, QStringLiteral("[FileService]"),
                              [sync, fileURL, formatName, size, quitting] {
                                  QFile file(fileURL.toLocalFile());
                                  if (quitting || !file.open(QIODevice::ReadOnly)) {
                                      return; // the upload queue already holds the file
                                  }
                                  const QByteArray data = file.readAll();
                                  if (file.error() != QFileDevice::NoError) {
                                      return;
                                  }
                                  // The push waits for the network, which no pool thread may do:
                                  // it runs on the main thread, and this hand-off ends here.
                                  QMetaObject::invokeMethod(
                                      sync.data(),
                                      [sync, data, formatName, size, fileURL] {
                                          if (sync) {
                                              sync->pushToClipboard(data, formatName, size.width(),
                                                                    size.height(), fileURL.fileName());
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
