#include "Models/LibraryModel.h"

#include "Models/AppSettings.h"
#include "Services/FileService.h"

#include <QFileInfo>

LibraryModel::LibraryModel(AppSettings& settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
{
}

void LibraryModel::refresh()
{
    QList<LibraryItem> items = itemsIn(m_settings.savePathURL().toLocalFile());
    if (items == m_items) {
        return;
    }
    m_items = std::move(items);
    Q_EMIT itemsChanged();
}

QList<LibraryItem> LibraryModel::itemsIn(const QString& folder)
{
    QList<LibraryItem> items;
    for (const QUrl& file : FileService::screenshots(QUrl::fromLocalFile(folder))) {
        items.append(LibraryItem::fromFileInfo(QFileInfo(file.toLocalFile())));
    }
    return items;
}
