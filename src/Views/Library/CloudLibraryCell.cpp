/*
 * Holds one cloud item and the services needed to act on it, and turns the menu's Open and
 * Download actions into coroutines. The public open and download pass a copy of the cell to static
 * coroutines, so the work keeps its own data after the tile or menu is gone. The model and the
 * dialog parent are held in QPointers, so a destroyed model means nothing is fetched and a
 * destroyed window means no parent. Both paths begin with fetchImage, which beeps and yields null
 * on failure. Decoding and copying then run on QtConcurrent, and each coroutine resumes when its
 * future finishes.
 */
#include "Views/Library/CloudLibraryCell.h"

#include "Models/CloudLibraryModel.h"
#include "Platform/UserFileMode.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/SyncService.h"
#include "Utilities/PlatformInfo.h"
#include "Utilities/ServerText.h"

#include <QImageReader>
#include <QMenu>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

CloudLibraryCell::CloudLibraryCell(CloudScreenshot item, CloudLibraryModel& model, AppSettings& settings,
                                   FileService& fileService, LibraryDesktop desktop, QWidget* dialogParent)
    : m_item(std::move(item))
    , m_model(&model)
    , m_settings(settings)
    , m_fileService(fileService)
    , m_desktop(std::move(desktop))
    , m_dialogParent(dialogParent)
{
}

// Traced examples: "a/../.hidden.png" → ".hidden.png" → base "hidden", giving "hidden.png".
// "....png" → base "..." → stripped to empty → "Screenshot.png". "." → extension "." alone →
// "Screenshot." followed by the item's format.
QString CloudLibraryCell::proposedFileName(const CloudScreenshot& item)
{
    QString name = ServerText::withoutHiddenCharacters(item.fileName);
    // section(-1) keeps only the text after the last '/'. A name that ends in '/' leaves nothing
    // and falls through to the format fallback.
    name = name.section(QLatin1Char('/'), -1);
    const qsizetype lastDot = name.lastIndexOf(QLatin1Char('.'));
    QString base = lastDot < 0 ? name : name.left(lastDot);
    const QString extension = lastDot < 0 ? QString() : name.mid(lastDot);
    qsizetype dots = 0;
    // Only leading dots are counted and removed; dots inside the base stay.
    while (dots < base.size() && base.at(dots) == QLatin1Char('.')) {
        ++dots;
    }
    base.remove(0, dots);
    if (!base.trimmed().isEmpty()) {
        return base + extension;
    }
    // "....png" or ".png": an extension with nothing before it.
    if (extension.size() > 1 && !extension.trimmed().isEmpty()) {
        return QStringLiteral("Screenshot") + extension;
    }
    return QStringLiteral("Screenshot.") + item.format;
}

QCoro::Task<> CloudLibraryCell::open() const
{
    // *this is copied into the coroutine frame, so the returned task does not refer back to this
    // object.
    return opening(*this);
}

QCoro::Task<> CloudLibraryCell::download() const
{
    return downloading(*this);
}

QCoro::Task<std::shared_ptr<QTemporaryFile>> CloudLibraryCell::fetchImage(const CloudLibraryCell& cell)
{
    std::shared_ptr<QTemporaryFile> file;
    // A null QPointer means the model has been destroyed. No fetch happens and the caller hears
    // the beep below.
    if (cell.m_model) {
        auto fetching = cell.m_model->imageData(cell.m_item);
        file = co_await std::move(fetching);
    }
    if (!file) {
        cell.m_desktop.beep();
    }
    co_return file;
}

QCoro::Task<> CloudLibraryCell::opening(CloudLibraryCell cell)
{
    auto fetching = fetchImage(cell);
    const std::shared_ptr<QTemporaryFile> file = co_await std::move(fetching);
    if (!file) {
        co_return;
    }
    // The lambda captures only the path. `file` stays alive in this frame until the decode
    // finishes, so the temporary file is not removed underneath the reader.
    QFuture<QImage> decoding = QtConcurrent::run([path = file->fileName()] {
        QImageReader reader(path);
        // The format is taken from the bytes rather than from the temporary file's name.
        reader.setDecideFormatFromContent(true);
        return reader.read();
    });
    const QImage image = co_await decoding;
    if (image.isNull()) {
        cell.m_desktop.beep();
        co_return;
    }
    Analytics::track(QStringLiteral("markup_editor_opened"),
                     {{QStringLiteral("trigger"), QStringLiteral("cloud_library_open")}});
    SyncService* sync = cell.m_fileService.syncService;
    CloudMappingStore* store = sync ? sync->cloudMappingStore : nullptr;
    // There is no local file (nullopt), and the item's id is passed as the cloud id. The store is
    // null when the file service has no sync service.
    cell.m_desktop.showEditor(image, std::nullopt, cell.m_settings, cell.m_fileService, store,
                              cell.m_item.id);
}

QCoro::Task<> CloudLibraryCell::downloading(CloudLibraryCell cell)
{
    auto fetching = fetchImage(cell);
    const std::shared_ptr<QTemporaryFile> file = co_await std::move(fetching);
    if (!file) {
        co_return;
    }
    const std::optional<QString> target =
        cell.m_desktop.chooseSaveFile(cell.m_dialogParent, proposedFileName(cell.m_item));
    // An empty path is treated the same as a cancelled dialog and ends without a beep.
    if (!target || target->isEmpty()) {
        co_return;
    }
    // Written beside the target and renamed over it when whole: a failed write never leaves a
    // truncated file where the user's file was. The download stays in its temporary file until
    // then, a piece at a time through memory.
    QFuture<QString> writing = QtConcurrent::run([path = *target, source = file->fileName()]() -> QString {
        QFile from(source);
        if (!from.open(QIODevice::ReadOnly)) {
            return from.errorString();
        }
        QSaveFile to(path);
        if (!to.open(QIODevice::WriteOnly)) {
            return to.errorString();
        }
        // A file the user chose to replace keeps its permissions.
        UserFileMode::applyIfNew(to);
        // The copy works in 1 MiB pieces, so memory use stays bounded whatever the image size.
        constexpr qint64 piece = 1024 * 1024;
        while (!from.atEnd()) {
            const QByteArray data = from.read(piece);
            // An empty read with an error set counts as a failure. The loop ends on atEnd, not on
            // an empty read.
            if (data.isEmpty() && from.error() != QFileDevice::NoError) {
                return from.errorString();
            }
            // On a short write the function returns before commit. QSaveFile then discards the
            // partial file when it goes out of scope.
            if (to.write(data) != data.size()) {
                return to.errorString();
            }
        }
        if (!to.commit()) {
            return to.errorString();
        }
        // An empty string means success, and the awaiting side tests only isEmpty().
        return QString();
    });
    const QString failure = co_await writing;
    if (!failure.isEmpty()) {
        DiagnosticLog::error(QStringLiteral("cloud library: download save failed: ") + failure);
        cell.m_desktop.beep();
        co_return;
    }
    Analytics::track(QStringLiteral("cloud_library_downloaded"),
                     {{QStringLiteral("platform"), PlatformInfo::platformName()}});
}

void CloudLibraryCell::addActions(QMenu& menu) const
{
    // Each action captures its own copy of the cell, so the menu can outlive this object.
    QObject::connect(menu.addAction(QStringLiteral("Open")), &QAction::triggered,
                     [cell = *this] { cell.open(); });
    QObject::connect(menu.addAction(QStringLiteral("Download…")), &QAction::triggered,
                     [cell = *this] { cell.download(); });
}
