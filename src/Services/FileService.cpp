#include "Services/FileService.h"

#include "Models/AppSettings.h"
#include "Platform/CanberraSoundPlayer.h"
#include "Platform/PngEncoder.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileError.h"
#include "Services/SyncService.h"
#include "Utilities/FileSystemError.h"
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
#include <filesystem>

namespace {

std::error_code makeFolder(const QString& path)
{
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), error);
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

// A hidden name beside the final one, so listings never show a file still being written. Only the
// start of the final name goes into it: a long typed name that fits the file system must not fail
// because its temporary name would not.
bool openTemporaryBeside(const QString& finalPath, QFile& file)
{
    const QFileInfo target(finalPath);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString suffix = QString::number(QRandomGenerator::global()->generate(), 36);
        file.setFileName(
            joinPath(target.path(), QStringLiteral(".%1.%2.part").arg(target.fileName().left(64), suffix)));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            return true;
        }
        if (!file.exists()) {
            return false; // not a name clash: the folder refuses new files
        }
    }
    return false;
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

QString FileService::nextFreePath(const QString& folder, const QString& baseName, const QString& extension)
{
    QString candidate = joinPath(folder, baseName + QLatin1Char('.') + extension);
    for (qint64 n = 2; isTaken(candidate); ++n) {
        candidate = joinPath(folder, QStringLiteral("%1 (%2).%3").arg(baseName).arg(n).arg(extension));
    }
    return candidate;
}

QUrl FileService::saveNamed(const QImage& image, const AppSettings& settings, const QString& baseName,
                            ImageFormat format)
{
    QString path;
    try {
        path = writeImageFile(image, settings.savePath(), baseName, format, settings.jpegQuality());
    } catch (...) {
        // The capture must survive a failed save: the clipboard keeps it for the user, and the
        // copy notice says where it went, even for a user who doesn't copy captures otherwise.
        copyToClipboard(image);
        throw;
    }
    const QUrl fileURL = QUrl::fromLocalFile(path);
    if (settings.playSound()) {
        m_soundPlayer->play(QStringLiteral("camera-shutter"));
    }
    if (syncService) {
        triggerSyncIfEnabled(fileURL, image, format, QStringLiteral("capture"));
    }
    copyToBackupIfEnabled(fileURL, settings);
    return fileURL;
}

QString FileService::writeImageFile(const QImage& image, const QString& folder, const QString& baseName,
                                    ImageFormat format, double jpegQuality)
{
    const QString extension = fileExtension(format);
    QString path = nextFreePath(folder, baseName, extension);
    if (const std::error_code error = makeFolder(QFileInfo(path).path())) {
        throw FileSystemError(error);
    }
    // Written under a temporary name and renamed into place without replacing anything, so an
    // interrupted or failed write never leaves part of an image under the final name.
    QFile file;
    if (!openTemporaryBeside(path, file)) {
        throw FileError(FileError::Code::couldNotCreateDestination);
    }
    const bool written = encode(image, format, jpegQuality, file) && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        file.remove();
        throw FileError(FileError::Code::writeFailed);
    }
    // Someone may take the name while we write; then the next free number is ours.
    for (int attempt = 0; !file.rename(path); ++attempt) {
        if (attempt == 8 || !isTaken(path)) {
            file.remove();
            throw FileError(FileError::Code::writeFailed);
        }
        path = nextFreePath(folder, baseName, extension);
    }
    return path;
}

bool FileService::encode(const QImage& image, ImageFormat format, double jpegQuality, QIODevice& device)
{
    if (format == ImageFormat::png) {
        return m_pngEncoder->write(image, device);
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

void FileService::copyToBackupIfEnabled(const QUrl& fileURL, const AppSettings& settings)
{
    if (!settings.backupEnabled() || !settings.backupPath()) {
        return;
    }
    const QString source = fileURL.toLocalFile();
    const QString folder = *settings.backupPath();
    QString failure;
    if (const std::error_code error = makeFolder(folder)) {
        failure = FileSystemError(error).description();
    } else {
        // QFile::copy refuses an existing destination and writes through a temporary file.
        QFile file(source);
        if (!file.copy(joinPath(folder, QFileInfo(source).fileName()))) {
            failure = file.errorString();
        }
    }
    if (failure.isNull()) {
        return;
    }
    DiagnosticLog::warn(QStringLiteral("[FileService] Backup copy failed: ") + failure);
    Analytics::track(QStringLiteral("error_file_backup"), {{QStringLiteral("error"), failure}});
}

void FileService::copyToClipboard(const QImage& image)
{
    QGuiApplication::clipboard()->setImage(image);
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
    struct Entry {
        QString path;
        QDateTime modified;
    };
    QList<Entry> entries;
    const QFileInfoList listing =
        QDir(folder.toLocalFile()).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& info : listing) {
        if (screenshotExtensions().contains(info.suffix().toLower())) {
            entries.append({info.absoluteFilePath(), info.lastModified()});
        }
    }
    // An unreadable date counts as the distant past.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!b.modified.isValid()) {
            return a.modified.isValid();
        }
        return a.modified.isValid() && a.modified > b.modified;
    });
    QList<QUrl> result;
    result.reserve(entries.size());
    for (const Entry& entry : entries) {
        result.append(QUrl::fromLocalFile(entry.path));
    }
    return result;
}

std::optional<QUrl> FileService::mostRecentScreenshot(const QUrl& folder)
{
    const QList<QUrl> all = screenshots(folder);
    if (all.isEmpty()) {
        return std::nullopt;
    }
    return all.first();
}
