/*
 * Shows the library model's items as grid rows. The constructor copies the model's current items
 * into m_rows, and on each itemsChanged it passes those kept rows and the model's new items to the
 * base class's show. Name, caption, cache key and thumbnail for a row are all read from m_rows by
 * index.
 */
#include "Views/Library/LocalLibraryTiles.h"

#include "Models/LibraryModel.h"
#include "Models/LibraryThumbnails.h"
#include "Models/ThumbnailCache.h"

LocalLibraryTiles::LocalLibraryTiles(LibraryModel& model, QObject* parent)
    : LibraryTiles(parent)
    , m_model(&model)
    , m_rows(model.items())
{
    // The model is checked through its QPointer before use, so a notification that reaches a
    // destroyed model does nothing.
    connect(&model, &LibraryModel::itemsChanged, this, [this] {
        if (m_model) {
            show(m_rows, m_model->items());
        }
    });
}

int LocalLibraryTiles::rowCount(const QModelIndex& parent) const
{
    // The list is flat: any valid parent gets zero rows, and only the root has children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QString LocalLibraryTiles::name(int row) const
{
    return m_rows.at(row).name;
}

QString LocalLibraryTiles::caption(int row) const
{
    return m_rows.at(row).caption();
}

QString LocalLibraryTiles::cacheKey(int row) const
{
    return m_rows.at(row).cacheKey();
}

std::optional<QImage> LocalLibraryTiles::cachedThumbnail(const QString& cacheKey) const
{
    // The lookup goes to the shared LibraryThumbnails cache, not to anything kept by this object.
    return LibraryThumbnails::cache().image(cacheKey);
}

QCoro::Task<QImage> LocalLibraryTiles::loadThumbnail(int row)
{
    // The row must be a valid index into m_rows.
    return LibraryThumbnails::thumbnail(m_rows.at(row), thumbnailMaxPixel);
}
