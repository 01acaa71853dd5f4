/*
 * Paints the markup canvas's transient overlays in image units. These are the preview of the shape
 * being dragged, the crop veil with its frame, the dashed selection marquee and the thickness
 * handle. Shape previews go through AnnotationPainter::draw with the same block size as finished
 * annotations. The outlines, veil, marquee and handle each wrap their pen and brush changes in
 * save/restore, so the caller's painter state comes back unchanged.
 */
#include "Views/Markup/CanvasOverlayPainter.h"

#include "Services/AnnotationPainter.h"
#include "Utilities/RectGeometry.h"
#include "Views/Markup/CanvasLayerCache.h"
#include "Views/Markup/EditorPalette.h"

#include <QPainter>

#include <algorithm>

namespace {

// The selection marquee and the thickness handle.
const QColor& markColour()
{
    return EditorPalette::blue();
}

// Dash lengths in image units; Qt measures them in pen widths.
void setDashes(QPen& pen, double on, double off)
{
    // Example: on a 1.5-wide pen, 6 on and 4 off become 4 and about 2.67 pen widths, which is 6
    // and 4 image units again.
    pen.setDashPattern({on / pen.widthF(), off / pen.widthF()});
    // Reset so that the pattern starts at the first point of each shape.
    pen.setDashOffset(0);
}

} // namespace

void CanvasOverlayPainter::drawInProgress(QPainter& painter, const Draft& draft, const QImage& baseImage)
{
    // r serves the rectangle, ellipse, blur and crop cases; pen and highlighter use the collected
    // points, and the arrow uses the start and current points.
    const QRectF& r = draft.rect;
    // The shape the release would make, drawn the way it will be drawn once made.
    auto asMade = [&](Annotation::Kind kind) {
        // The annotation is built from the draft's colour and line width, so the preview passes
        // through the same drawing call as the annotation made on release.
        AnnotationPainter::draw(painter, Annotation(std::move(kind), draft.color, draft.lineWidth), baseImage,
                                CanvasLayerCache::blurBlock);
    };
    switch (draft.tool) {
    case MarkupTool::pen:
        asMade(Annotation::Pen{draft.penPoints});
        break;
    case MarkupTool::highlighter:
        asMade(Annotation::Highlighter{draft.penPoints});
        break;
    case MarkupTool::arrow:
        asMade(Annotation::Arrow{draft.start, draft.current});
        break;
    case MarkupTool::rectangle:
        asMade(Annotation::Rectangle{r});
        break;
    case MarkupTool::ellipse:
        asMade(Annotation::Ellipse{r});
        break;
    case MarkupTool::blur: {
        // Outline only: the pixelation is drawn once the region is made.
        painter.save();
        // The outline is white at 60% opacity, 1.5 units wide, with dashes 6 units on and 4 off.
        QColor white(255, 255, 255);
        white.setAlphaF(0.6f);
        QPen outline(white, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        setDashes(outline, 6, 4);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(r);
        painter.restore();
        break;
    }
    case MarkupTool::crop:
        // The veil is bounded by the image's own rectangle in image units.
        drawCropVeil(painter, r, QRectF(0, 0, baseImage.width(), baseImage.height()));
        break;
    // Eraser, select and text draw nothing here.
    case MarkupTool::eraser: // shown in the annotation layer
    case MarkupTool::select:
    case MarkupTool::text:
        break;
    }
}

void CanvasOverlayPainter::drawCropVeil(QPainter& painter, const QRectF& r, const QRectF& image)
{
    // Only the part of the drag that lies inside the image stays unveiled.
    const QRectF kept = RectGeometry::intersection(r, image);
    const QColor veil(0, 0, 0, 128);
    painter.save();
    // When the drag does not overlap the image, or has zero size, the whole image is veiled.
    if (kept.width() <= 0 || kept.height() <= 0) {
        painter.fillRect(image, veil);
    } else {
        // Four bands: top and bottom span the full width, left and right only the kept height, so
        // no area is veiled twice. Example: a 100×100 image with kept x 20–60 and y 30–80 gives a
        // top band 30 tall, a bottom band 20 tall, a left band 20 wide and a right band 40 wide,
        // both 50 tall.
        if (kept.top() > image.top()) {
            painter.fillRect(QRectF(image.left(), image.top(), image.width(), kept.top() - image.top()),
                             veil);
        }
        if (kept.bottom() < image.bottom()) {
            painter.fillRect(
                QRectF(image.left(), kept.bottom(), image.width(), image.bottom() - kept.bottom()), veil);
        }
        if (kept.left() > image.left()) {
            painter.fillRect(QRectF(image.left(), kept.top(), kept.left() - image.left(), kept.height()),
                             veil);
        }
        if (kept.right() < image.right()) {
            painter.fillRect(QRectF(kept.right(), kept.top(), image.right() - kept.right(), kept.height()),
                             veil);
        }
    }
    painter.restore();

    // The frame follows the drag even beyond the image.
    painter.save();
    painter.setPen(QPen(QColor(255, 255, 255), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r);
    painter.restore();
}

void CanvasOverlayPainter::drawSelectionMarquee(QPainter& painter, const Annotation& selected)
{
    painter.save();
    QPen pen(markColour(), 1.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    setDashes(pen, 4, 3);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The marquee sits 4 image units outside the annotation's bounding rectangle on every side.
    painter.drawRect(selected.boundingRect().adjusted(-4, -4, 4, 4));
    painter.restore();
}

void CanvasOverlayPainter::drawThicknessHandle(QPainter& painter, const QPointF& position, double zoom)
{
    // About the same size on screen at every zoom, with a floor in image units.
    const double radius = std::max(6 / zoom, 4.0);
    painter.save();
    // Example: at zoom 2 the radius is max(3, 4) = 4 units, which is 8 screen pixels. At zoom 0.5
    // it is 12 units, which is 6 pixels. The pen width is max(1.5 / zoom, 1) units.
    painter.setPen(QPen(markColour(), std::max(1.5 / zoom, 1.0)));
    painter.setBrush(QColor(255, 255, 255));
    painter.drawEllipse(position, radius, radius);
    painter.restore();
}
