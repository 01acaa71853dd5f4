#pragma once

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QString>

#include <optional>

class QThreadPool;

// A process-wide store of small images by key, shared by the library's tiles and safe to use from
// any thread. It keeps images, not pixmaps, so decoding threads can fill it. The oldest entries
// give way once it holds its limit; nothing else ever empties it, so it outlives every library
// window.
class ThumbnailCache {
public:
    static constexpr int countLimit = 400;

    ThumbnailCache();
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    std::optional<QImage> image(const QString& key) const;
    void insert(const QString& key, const QImage& image);
    bool contains(const QString& key) const;

    // The threads that decode thumbnails: as many as the machine has cores, below normal priority,
    // so a grid full of new tiles decodes side by side without slowing the interface.
    static QThreadPool& decodePool();

private:
    mutable QMutex m_lock;
    QCache<QString, QImage> m_images;
};
