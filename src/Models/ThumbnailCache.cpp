/*
 * Guards a count-limited QCache of thumbnail images with one mutex, and provides the shared
 * decoding pool, built the first time it is asked for.
 */
#include "Models/ThumbnailCache.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>

// insert uses QCache's default cost of 1 per entry, so the maximum cost caps the cache at 400
// images.
ThumbnailCache::ThumbnailCache()
    : m_images(countLimit)
{
}

std::optional<QImage> ThumbnailCache::image(const QString& key) const
{
    QMutexLocker lock(&m_lock);
    if (const QImage* found = m_images.object(key)) {
        // Copied out while locked, because QCache may evict and delete the stored image once the
        // lock is released.
        return *found;
    }
    return std::nullopt;
}

void ThumbnailCache::insert(const QString& key, const QImage& image)
{
    QMutexLocker lock(&m_lock);
    // QCache takes ownership of the new copy and deletes it when the entry is evicted or replaced
    // under the same key.
    m_images.insert(key, new QImage(image));
}

bool ThumbnailCache::contains(const QString& key) const
{
    QMutexLocker lock(&m_lock);
    return m_images.contains(key);
}

QThreadPool& ThumbnailCache::decodePool()
{
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
        made->setThreadPriority(QThread::LowPriority);
        // Idle threads exit after 10 seconds.
        made->setExpiryTimeout(10000);
        return made;
    }();
    return *pool;
}
