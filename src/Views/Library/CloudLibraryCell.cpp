#include "Views/Library/CloudLibraryCell.h"

#include "Models/CloudLibraryModel.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Services/FileService.h"
#include "Services/SyncService.h"
#include "Utilities/PlatformInfo.h"

#include <QMenu>
#include <QSaveFile>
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

QString CloudLibraryCell::proposedFileName(const CloudScreenshot& item)
{
    QString name = item.fileName.section(QLatin1Char('/'), -1);
    name.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    qsizetype dots = 0;
    while (dots < name.size() && name.at(dots) == QLatin1Char('.')) {
        ++dots;
    }
    name.remove(0, dots);
    if (name.trimmed().isEmpty()) {
        return QStringLiteral("Screenshot.") + item.format;
    }
    return name;
}

QCoro::Task<> CloudLibraryCell::open() const
{
    return opening(*this);
}

QCoro::Task<> CloudLibraryCell::download() const
{
    return downloading(*this);
}

QCoro::Task<std::optional<QByteArray>> CloudLibraryCell::fetchImage(const CloudLibraryCell& cell)
{
    std::optional<QByteArray> bytes;
    if (cell.m_model) {
        auto fetching = cell.m_model->imageData(cell.m_item);
        bytes = co_await std::move(fetching);
    }
    if (!bytes) {
        cell.m_desktop.beep();
    }
    co_return bytes;
}

QCoro::Task<> CloudLibraryCell::opening(CloudLibraryCell cell)
{
    auto fetching = fetchImage(cell);
    const std::optional<QByteArray> bytes = co_await std::move(fetching);
    if (!bytes) {
        co_return;
    }
    QFuture<QImage> decoding = QtConcurrent::run([data = *bytes] { return QImage::fromData(data); });
    const QImage image = co_await decoding;
    if (image.isNull()) {
        cell.m_desktop.beep();
        co_return;
    }
    Analytics::track(QStringLiteral("markup_editor_opened"),
                     {{QStringLiteral("trigger"), QStringLiteral("cloud_library_open")}});
    SyncService* sync = cell.m_fileService.syncService;
    CloudMappingStore* store = sync ? sync->cloudMappingStore : nullptr;
    cell.m_desktop.showEditor(image, std::nullopt, cell.m_settings, cell.m_fileService, store,
                              cell.m_item.id);
}

QCoro::Task<> CloudLibraryCell::downloading(CloudLibraryCell cell)
{
    auto fetching = fetchImage(cell);
    const std::optional<QByteArray> bytes = co_await std::move(fetching);
    if (!bytes) {
        co_return;
    }
    const std::optional<QString> target =
        cell.m_desktop.chooseSaveFile(cell.m_dialogParent, proposedFileName(cell.m_item));
    if (!target || target->isEmpty()) {
        co_return;
    }
    // Written beside the target and renamed over it when whole: a failed write never leaves a
    // truncated file where the user's file was.
    QFuture<QString> writing = QtConcurrent::run([path = *target, data = *bytes]() -> QString {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
            return file.errorString();
        }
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
    QObject::connect(menu.addAction(QStringLiteral("Open")), &QAction::triggered,
                     [cell = *this] { cell.open(); });
    QObject::connect(menu.addAction(QStringLiteral("Download…")), &QAction::triggered,
                     [cell = *this] { cell.download(); });
}
