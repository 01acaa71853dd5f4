#pragma once

#include "Models/Annotation.h"
#include "Models/MarkupTool.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>

class QPainter;

// What the canvas draws over the image and its annotations, with a painter in image units: the
// shape being dragged out, the crop veil, the selection marquee and an arrow's thickness handle.
class CanvasOverlayPainter final {
public:
    CanvasOverlayPainter() = delete;

    // A creating tool's drag in progress.
    struct Draft {
        MarkupTool tool;
        QPointF start;
        QPointF current;
        // The rectangle the drag spans.
        QRectF rect;
        QList<QPointF> penPoints;
        QColor color;
        double lineWidth;
    };

    // The shape the release would make, drawn as it will be once made; a blur region as a dashed
    // outline, a crop as its veil. Erasers show in the annotation layer instead.
    static void drawInProgress(QPainter& painter, const Draft& draft, const QImage& baseImage);
    // Dims the image outside rect and frames rect in white, also where it lies beyond the image.
    static void drawCropVeil(QPainter& painter, const QRectF& rect, const QRectF& image);
    // A dashed outline 4 units around the annotation's bounds.
    static void drawSelectionMarquee(QPainter& painter, const Annotation& selected);
    // A white dot outlined in blue, about the same size on screen at every zoom.
    static void drawThicknessHandle(QPainter& painter, const QPointF& position, double zoom);
};
