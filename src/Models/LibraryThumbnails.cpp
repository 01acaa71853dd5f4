/*
 * Produces library thumbnails. It looks in the process-wide cache under the item's cache key; on a
 * miss it decodes on the thumbnail pool and awaits that as a coroutine. Only non-null results are
 * stored back.
 */
#include "Models/LibraryThumbnails.h"

#include "Models/ThumbnailCache.h"

#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <algorithm>
#include <cmath>

ThumbnailCache& LibraryThumbnails::cache()
{
    // Allocated once and never deleted, so the cache stays valid for the whole process, even while
    // decoding threads still run at exit.
    static ThumbnailCache* made = new ThumbnailCache;
    return *made;
}

QImage LibraryThumbnails::decode(const QString& path, int maxPixel)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The longer side stays the longer side whichever way the picture is turned. JPEG decodes
    // straight to the smaller size; other formats are scaled after decoding.
    const bool tooLarge = size.isValid() && std::max(size.width(), size.height()) > maxPixel;
    if (tooLarge) {
        // Example: 4000 by 3000 with maxPixel 300 gives a scale of 0.075 and a requested 300 by
        // 225. The max(1, …) keeps a very thin image from rounding to a zero side.
        const double scale = double(maxPixel) / std::max(size.width(), size.height());
        reader.setScaledSize(QSize(std::max(1, int(std::lround(size.width() * scale))),
                                   std::max(1, int(std::lround(size.height() * scale)))));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    // Without a size from the header, the whole image is decoded first and then scaled down to
    // fit.
    if (!size.isValid() && std::max(image.width(), image.height()) > maxPixel) {
        image = image.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

QCoro::Task<QImage> LibraryThumbnails::thumbnail(LibraryItem item, int maxPixel)
{
    // The key comes from the item copied into the coroutine frame, so it is still valid after the
    // suspension.
    const QString key = item.cacheKey();
    if (std::optional<QImage> cached = cache().image(key)) {
        co_return *cached;
    }
    QFuture<QImage> decoding =
        QtConcurrent::run(&ThumbnailCache::decodePool(), &decode, item.url.toLocalFile(), maxPixel);
    QImage image = co_await decoding;
    if (!image.isNull()) {
        cache().insert(key, image);
    }
    co_return image;
}
