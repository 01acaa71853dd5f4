#pragma once

#include "Models/CloudScreenshot.h"

#include <QImage>

#include <QCoro/QCoroTask>

class SyncService;
class ThumbnailCache;

// The thumbnails of cloud library items, kept for the whole process under the item's cache key.
namespace CloudThumbnails {

ThumbnailCache& cache();

// The item's thumbnail as the product API serves it, decoded on the thumbnail threads; a null
// image when it cannot be fetched or is no image, which is not remembered, so the next request
// tries again. Awaited on the main thread.
QCoro::Task<QImage> thumbnail(CloudScreenshot item, SyncService& syncService);

} // namespace CloudThumbnails
