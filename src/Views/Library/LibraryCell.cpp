/*
 * Holds one local library item and the services needed to act on it, forwarding open and reveal to
 * the LibraryDesktop callbacks. edit runs a coroutine on its own copy of the cell that reads the
 * file off the main thread. It then opens the editor with the file's URL and any cloud id the
 * mapping store records for that URL.
 */
#include "Views/Library/LibraryCell.h"

#include "Services/Analytics.h"
#include "Services/CloudMappingStore.h"
#include "Services/FileService.h"
#include "Services/SyncService.h"

#include <QImageReader>
#include <QMenu>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

LibraryCell::LibraryCell(LibraryItem item, AppSettings& settings, FileService& fileService,
                         LibraryDesktop desktop)
    : m_item(std::move(item))
    , m_settings(settings)
    , m_fileService(fileService)
    , m_desktop(std::move(desktop))
{
}

void LibraryCell::open() const
{
    m_desktop.open(m_item.url);
}

QCoro::Task<> LibraryCell::edit() const
{
    return editing(*this);
}

QCoro::Task<> LibraryCell::editing(LibraryCell cell)
{
    Analytics::track(QStringLiteral("markup_editor_opened"),
                     {{QStringLiteral("trigger"), QStringLiteral("library_edit")}});
    // The read runs on QtConcurrent, and only the local path is captured. An unreadable or missing
    // file yields a null image.
    QFuture<QImage> reading =
        QtConcurrent::run([path = cell.m_item.url.toLocalFile()] { return QImageReader(path).read(); });
    const QImage image = co_await reading;
    if (image.isNull()) {
        cell.m_desktop.beep();
        co_return;
    }
    SyncService* sync = cell.m_fileService.syncService;
    CloudMappingStore* store = sync ? sync->cloudMappingStore : nullptr;
    // Without a sync service or mapping store, or with no mapping for the URL, the editor receives
    // no cloud id.
    const std::optional<QString> cloudId = store ? store->cloudId(cell.m_item.url) : std::nullopt;
    cell.m_desktop.showEditor(image, cell.m_item.url, cell.m_settings, cell.m_fileService, store, cloudId);
}

void LibraryCell::showInFileManager() const
{
    m_desktop.reveal(m_item.url);
}

void LibraryCell::addActions(QMenu& menu) const
{
    // Each action keeps its own copy of the cell, so the menu can outlive this object.
    QObject::connect(menu.addAction(QStringLiteral("Open")), &QAction::triggered,
                     [cell = *this] { cell.open(); });
    QObject::connect(menu.addAction(QStringLiteral("Edit in Quillshot…")), &QAction::triggered,
                     [cell = *this] { cell.edit(); });
    QObject::connect(menu.addAction(QStringLiteral("Show in file manager")), &QAction::triggered,
                     [cell = *this] { cell.showInFileManager(); });
}
