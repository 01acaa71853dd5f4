/*
 * Draws annotations into a kept premultiplied ARGB layer. layer() redraws only when the layer is
 * stale, or when the hidden id, the image's cacheKey or the scale differ from the last call. After
 * invalidateFrom(id), the annotations below that id are drawn once into m_beneath. Later redraws
 * copy that bitmap and draw only from the changing annotation upward. layerWith copies the result
 * and paints one extra annotation on the copy.
 */
#include "Views/Markup/CanvasLayerCache.h"

#include "Services/AnnotationPainter.h"

#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Draws annotations [from, to) of the list on the layer, over what it holds.
void drawAnnotations(QImage& layer, const QList<Annotation>& annotations, qsizetype from, qsizetype to,
                     const std::optional<QUuid>& hidden, const QImage& baseImage, double scale)
{
    QPainter painter(&layer);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.scale(scale, scale);
    for (qsizetype i = from; i < to; ++i) {
        const Annotation& annotation = annotations[i];
        // Only the hidden annotation is skipped; every other one is drawn in list order with the
        // same block size.
        if (hidden && annotation.id() == *hidden) {
            continue;
        }
        AnnotationPainter::draw(painter, annotation, baseImage, CanvasLayerCache::blurBlock);
    }
}

QImage transparentBitmap(const QSize& size)
{
    QImage bitmap(size, QImage::Format_ARGB32_Premultiplied);
    // A failed allocation gives a null image. It is returned unfilled, so callers test isNull.
    if (!bitmap.isNull()) {
        bitmap.fill(Qt::transparent);
    }
    return bitmap;
}

} // namespace

void CanvasLayerCache::invalidate()
{
    m_stale = true;
    m_changing.reset();
    // Any change may lie beneath an edited annotation, so the kept bitmap of what lies beneath is
    // dropped too.
    m_beneath = QImage();
}

void CanvasLayerCache::invalidateFrom(const QUuid& id)
{
    m_stale = true;
    // When the id is the same as before, m_beneath is kept, because the annotations below it have
    // not changed.
    if (m_changing != id) {
        m_changing = id;
        m_beneath = QImage();
    }
}

const QImage& CanvasLayerCache::layer(const QList<Annotation>& annotations,
                                      const std::optional<QUuid>& hidden, const QImage& baseImage,
                                      double scale)
{
    // An image's cacheKey changes when its pixels are replaced or modified, so a new or edited
    // image forces a redraw.
    const bool sameInputs = m_hidden == hidden && m_baseImageKey == baseImage.cacheKey() && m_scale == scale;
    if (!m_stale && !m_layer.isNull() && sameInputs) {
        return m_layer;
    }
    if (!sameInputs) {
        // m_beneath was drawn for the old inputs and cannot be reused.
        m_beneath = QImage();
    }
    m_stale = false;
    m_hidden = hidden;
    m_baseImageKey = baseImage.cacheKey();
    m_scale = scale;
    // Example: a 1000×600 image at scale 0.75 gives 750×450 pixels. At scale 0.0005 the width
    // floors to 0, so the layer becomes null.
    const double width = std::floor(baseImage.width() * scale);
    const double height = std::floor(baseImage.height() * scale);
    // The whole test is negated so that a NaN scale also fails. Sizes under one pixel or above
    // INT_MAX give a null layer.
    if (!(width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX)) {
        m_layer = QImage();
        return m_layer;
    }
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    // At an unchanged size the bitmap is drawn over in place instead of being allocated again.
    if (m_layer.size() != size) {
        m_layer = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (m_layer.isNull()) {
            return m_layer;
        }
    }

    qsizetype from = 0;
    if (m_changing) {
        const auto at = std::find_if(annotations.cbegin(), annotations.cend(),
                                     [&](const Annotation& a) { return a.id() == *m_changing; });
        // The changing annotation is no longer in the list, so the code falls back to a full
        // redraw from index 0.
        if (at == annotations.cend()) {
            invalidate();
        } else {
            const qsizetype index = at - annotations.cbegin();
            // Built once for each changing id and size: the annotations before index, drawn alone
            // on a transparent bitmap.
            if (m_beneath.size() != size) {
                m_beneath = transparentBitmap(size);
                if (!m_beneath.isNull()) {
                    drawAnnotations(m_beneath, annotations, 0, index, hidden, baseImage, scale);
                }
            }
            if (!m_beneath.isNull()) {
                // Both bitmaps have the same size and format, so a raw byte copy turns the layer
                // into the beneath bitmap.
                std::memcpy(m_layer.bits(), m_beneath.constBits(),
                            static_cast<size_t>(m_beneath.sizeInBytes()));
                from = index;
            }
        }
    }
    // from stays 0 when there is no beneath bitmap, or when the changing annotation is first. The
    // layer is then cleared and drawn in full.
    if (from == 0) {
        m_layer.fill(Qt::transparent);
    }
    drawAnnotations(m_layer, annotations, from, annotations.size(), hidden, baseImage, scale);
    return m_layer;
}

QImage CanvasLayerCache::layerWith(const Annotation& extra, const QList<Annotation>& annotations,
                                   const std::optional<QUuid>& hidden, const QImage& baseImage, double scale)
{
    // Painting on the copy detaches it from the kept layer, whose pixels stay as they were.
    QImage result = layer(annotations, hidden, baseImage, scale);
    if (!result.isNull()) {
        drawAnnotations(result, {extra}, 0, 1, std::nullopt, baseImage, scale);
    }
    return result;
}
