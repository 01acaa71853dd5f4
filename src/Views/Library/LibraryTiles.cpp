/*
 * Serves each tile's roles from the subclass's name, caption, key and cache, and runs the
 * thumbnail loads. requestThumbnail starts at most one load per key. awaitThumbnail then either
 * records a failure with its back-off, or announces the new picture on every row that has the key.
 */
#include "Views/Library/LibraryTiles.h"

#include <QPointer>

QVariant LibraryTiles::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
    case nameRole:
        return name(index.row());
    case Qt::ToolTipRole:
        return name(index.row()) + QLatin1Char('\n') + caption(index.row());
    case captionRole:
        return caption(index.row());
    case cacheKeyRole:
        return cacheKey(index.row());
    case thumbnailRole:
        if (std::optional<QImage> image = cachedThumbnail(cacheKey(index.row()))) {
            return *image;
        }
        return {};
    default:
        return {};
    }
}

void LibraryTiles::requestThumbnail(int row)
{
    if (row < 0 || row >= rowCount()) {
        return;
    }
    const QString key = cacheKey(row);
    // A key that is already loading or already cached starts no new load, so repeated paints of a
    // tile never stack up requests.
    if (m_pending.contains(key) || cachedThumbnail(key)) {
        return;
    }
    if (const auto failed = m_failures.constFind(key);
        failed != m_failures.cend() && now() < failed->retryAt) {
        return;
    }
    m_pending.insert(key);
    awaitThumbnail(key, loadThumbnail(row));
}

QCoro::Task<> LibraryTiles::awaitThumbnail(QString key, QCoro::Task<QImage> loading)
{
    // The model may be destroyed while the load is awaited; this guard stops the rest from
    // touching it.
    QPointer<LibraryTiles> self(this);
    const QImage image = co_await std::move(loading);
    if (!self) {
        co_return;
    }
    m_pending.remove(key);
    // Nothing to draw after a failure: the tile keeps its placeholder, and a grid drawn many times
    // a second does not turn one failing thumbnail into as many requests.
    if (image.isNull()) {
        const auto failed = m_failures.constFind(key);
        const std::chrono::milliseconds wait =
            failed == m_failures.cend() ? firstRetryWait : std::min(failed->wait * 2, longestRetryWait);
        m_failures.insert(key, Failure{now() + wait, wait});
        co_return;
    }
    m_failures.remove(key);
    // Rows are matched by key rather than by the requested row, since the rows may have moved
    // while the load ran.
    for (int row = 0; row < rowCount(); ++row) {
        if (cacheKey(row) == key) {
            const QModelIndex changed = index(row);
            Q_EMIT dataChanged(changed, changed, {thumbnailRole});
        }
    }
}
