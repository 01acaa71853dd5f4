#include "Views/Markup/CanvasLayerCache.h"

#include "Services/AnnotationPainter.h"

#include <QPainter>

#include <cmath>

namespace {

void drawAnnotations(QPainter& painter, const QList<Annotation>& annotations,
                     const std::optional<QUuid>& hidden, const QImage& baseImage)
{
    for (const Annotation& annotation : annotations) {
        if (hidden && annotation.id() == *hidden) {
            continue;
        }
        AnnotationPainter::draw(painter, annotation, baseImage, CanvasLayerCache::blurBlock);
    }
}

void prepare(QPainter& painter, double scale)
{
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.scale(scale, scale);
}

} // namespace

const QImage& CanvasLayerCache::layer(const QList<Annotation>& annotations,
                                      const std::optional<QUuid>& hidden, const QImage& baseImage,
                                      double scale)
{
    if (!m_stale && !m_layer.isNull() && m_hidden == hidden && m_baseImageKey == baseImage.cacheKey() &&
        m_scale == scale) {
        return m_layer;
    }
    m_stale = false;
    m_hidden = hidden;
    m_baseImageKey = baseImage.cacheKey();
    m_scale = scale;
    const double width = std::floor(baseImage.width() * scale);
    const double height = std::floor(baseImage.height() * scale);
    if (!(width >= 1 && height >= 1 && width <= INT_MAX && height <= INT_MAX)) {
        m_layer = QImage();
        return m_layer;
    }
    const QSize size(static_cast<int>(width), static_cast<int>(height));
    if (m_layer.size() != size) {
        m_layer = QImage(size, QImage::Format_ARGB32_Premultiplied);
        if (m_layer.isNull()) {
            return m_layer;
        }
    }
    drawInto(m_layer, annotations, hidden, baseImage, scale);
    return m_layer;
}

QImage CanvasLayerCache::layerWith(const Annotation& extra, const QList<Annotation>& annotations,
                                   const std::optional<QUuid>& hidden, const QImage& baseImage, double scale)
{
    QImage result = layer(annotations, hidden, baseImage, scale);
    if (result.isNull()) {
        return result;
    }
    QPainter painter(&result);
    prepare(painter, scale);
    AnnotationPainter::draw(painter, extra, baseImage, blurBlock);
    return result;
}

void CanvasLayerCache::drawInto(QImage& layer, const QList<Annotation>& annotations,
                                const std::optional<QUuid>& hidden, const QImage& baseImage, double scale)
{
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    prepare(painter, scale);
    drawAnnotations(painter, annotations, hidden, baseImage);
}
