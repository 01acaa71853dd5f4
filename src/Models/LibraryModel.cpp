/*
 * Holds the current list of save-folder screenshots, rebuilt on each refresh from the folder that
 * the settings name.
 */
#include "Models/LibraryModel.h"

#include "Models/AppSettings.h"
#include "Services/FileService.h"

LibraryModel::LibraryModel(AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
}

void LibraryModel::refresh()
{
    QList<LibraryItem> items = itemsIn(m_settings.savePathURL().toLocalFile());
    // An unchanged list emits nothing. Item equality compares url, name, time and size, so a
    // rewritten file counts as a change.
    if (items == m_items) {
        return;
    }
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QList<LibraryItem> LibraryModel::itemsIn(const QString& folder)
{
    QList<LibraryItem> items;
    const QList<FileService::ScreenshotFile> files =
        FileService::screenshotFiles(QUrl::fromLocalFile(folder));
    items.reserve(files.size());
    for (const FileService::ScreenshotFile& file : files) {
        // The list keeps FileService's order, one item per returned file.
        items.append(LibraryItem::fromFile(file.path, file.modifiedMsecs, file.sizeBytes));
    }
    return items;
}
