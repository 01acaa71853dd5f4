#pragma once

#include "Models/Annotation.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

#include <optional>

class QPainter;

// Draws annotations with a painter whose coordinates are image units. The export renderer and the
// on-screen canvas both draw through here, so a saved picture shows what the canvas showed. The
// painter must target a layer of its own: erasers clear what lies beneath them on it.
class AnnotationPainter final {
public:
    AnnotationPainter() = delete;

    // One annotation in its own saved painter state. Blur regions take their pixels from
    // baseImage in blocks of about blurBlock units.
    static void draw(QPainter& painter, const Annotation& annotation, const QImage& baseImage,
                     double blurBlock);

    // Shaft and filled head, the head at to; the head is max(2.6 × width, 16) long.
    static void drawArrow(QPainter& painter, const QPointF& from, const QPointF& to, double lineWidth);

    // The bubble (unless its opacity is 0.001 or less), then the text with its top-left at origin.
    static void drawText(QPainter& painter, const Annotation::Text& text, const QColor& color,
                         const std::optional<QColor>& bubbleColor,
                         const std::optional<double>& bubbleOpacity);

    // Where drawText paints: the bubble and the glyphs' ink. Stacked combining marks reach far
    // above and below the lines the text is laid out in, and past the bubble.
    static QRectF textPaintBounds(const Annotation::Text& text);

    // Fills the bubble rectangle of a text: rounded by 4, in colour at the given opacity.
    static void fillBubble(QPainter& painter, const QRectF& rect, QColor color, double opacity);

    // Straight lines through the points; a single point makes a path with nothing to stroke.
    static QPainterPath path(const QList<QPointF>& points);

    // The image pixels under rect, reduced to a grid of blocks about blockSize units wide and
    // enlarged back without smoothing. Draws nothing when no pixel of the image lies under rect.
    static void drawPixelated(QPainter& painter, const QRectF& rect, const QImage& baseImage,
                              double blockSize);

    // White behind dark colours and black behind light ones, so text reads on any image.
    static QColor autoContrast(const QColor& color);
    // The bubble opacity that goes with autoContrast: 0.82 for white, 0.46 for black.
    static double defaultAutoAlpha(const QColor& color);
};
