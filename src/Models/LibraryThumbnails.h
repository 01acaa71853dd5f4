#pragma once

#include "Models/LibraryItem.h"

#include <QImage>

#include <QCoro/QCoroTask>

class ThumbnailCache;

// The thumbnails of the save folder's files, kept for the whole process under the item's cache
// key.
namespace LibraryThumbnails {

ThumbnailCache& cache();

// The file's picture, turned as its orientation says and scaled to fit maxPixel on its longer
// side, decoded on the thumbnail threads; a null image when the file cannot be read as an image,
// which is not remembered, so the next request tries again. Awaited on the main thread.
QCoro::Task<QImage> thumbnail(LibraryItem item, int maxPixel);

// The decoding itself, on the calling thread.
QImage decode(const QString& path, int maxPixel);

} // namespace LibraryThumbnails
