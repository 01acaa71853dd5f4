/*
 * Provides the LibraryTiles grid with one row per cloud item, taken from its own copy of the
 * model's list. On itemsChanged, the current rows and the model's new items are both passed to the
 * base class's show. Thumbnails are looked up by item cache key in the shared CloudThumbnails
 * cache, or loaded through the model when needed. Once the model is gone, loading yields a null
 * image.
 */
#include "Views/Library/CloudLibraryTiles.h"

#include "Models/CloudLibraryModel.h"
#include "Models/CloudThumbnails.h"
#include "Models/ThumbnailCache.h"

#include <QLocale>

CloudLibraryTiles::CloudLibraryTiles(CloudLibraryModel& model, QObject* parent)
    : LibraryTiles(parent)
    , m_model(&model)
    , m_rows(model.items())
{
    // The QPointer check skips updates once the model has been destroyed.
    connect(&model, &CloudLibraryModel::itemsChanged, this, [this] {
        if (m_model) {
            show(m_rows, m_model->items());
        }
    });
}

int CloudLibraryTiles::rowCount(const QModelIndex& parent) const
{
    // A flat list: valid parents have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString CloudLibraryTiles::capturedCaption(const CloudScreenshot& item, const QLocale& locale)
{
    return locale.toString(item.capturedDate().toLocalTime(), QLocale::ShortFormat);
}

QString CloudLibraryTiles::name(int row) const
{
    return m_rows.at(row).fileName;
}

QString CloudLibraryTiles::caption(int row) const
{
    return capturedCaption(m_rows.at(row));
}

QString CloudLibraryTiles::cacheKey(int row) const
{
    return m_rows.at(row).cacheKey();
}

std::optional<QImage> CloudLibraryTiles::cachedThumbnail(const QString& cacheKey) const
{
    return CloudThumbnails::cache().image(cacheKey);
}

QCoro::Task<QImage> CloudLibraryTiles::loadThumbnail(int row)
{
    if (!m_model) {
        // An immediately completed task with a null image stands for the missing model.
        return []() -> QCoro::Task<QImage> { co_return QImage(); }();
    }
    return m_model->thumbnail(m_rows.at(row));
}
