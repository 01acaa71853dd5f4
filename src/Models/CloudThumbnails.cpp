/*
 * Serves cloud thumbnails from a process-wide cache, fetching and decoding them on a miss.
 */
#include "Models/CloudThumbnails.h"

#include "Models/ThumbnailCache.h"
#include "Services/SyncService.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

ThumbnailCache& CloudThumbnails::cache()
{
    // Built on first use and never deleted, so the cache lives until the process ends.
    static ThumbnailCache* made = new ThumbnailCache;
    return *made;
}

QCoro::Task<QImage> CloudThumbnails::thumbnail(CloudScreenshot item, SyncService& syncService)
{
    const QString key = item.cacheKey();
    if (std::optional<QImage> cached = cache().image(key)) {
        co_return *cached;
    }
    QByteArray bytes;
    try {
        auto fetching = syncService.fetchCloudThumbnail(item.id);
        bytes = co_await std::move(fetching);
    } catch (...) {
        co_return QImage();
    }
    // The bytes are copied into the task so decoding runs on the thumbnail pool, off the awaiting
    // thread.
    QFuture<QImage> decoding =
        QtConcurrent::run(&ThumbnailCache::decodePool(), [bytes] { return QImage::fromData(bytes); });
    QImage image = co_await decoding;
    // Only a decoded image is cached, so a failed one is fetched again next time.
    if (!image.isNull()) {
        cache().insert(key, image);
    }
    co_return image;
}
