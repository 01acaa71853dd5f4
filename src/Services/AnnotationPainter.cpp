/*
 * Draws each annotation kind by visiting the annotation's variant, changing pen, opacity and
 * composition mode inside one painter state that draw saves and restores. Arrows, text bubbles and
 * pixelated blur regions each have a helper, and pen, highlighter and eraser strokes share path,
 * which joins the points with straight lines. A text bubble left without a colour or opacity gets
 * them from autoContrast and defaultAutoAlpha, both decided by a weighted luminance of the text
 * colour. textPaintBounds lays the text out again to report how far its ink reaches.
 */
#include "Services/AnnotationPainter.h"

#include "Utilities/RectGeometry.h"

#include <QGlyphRun>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Merges the lambdas given to it into one visitor whose call operator picks the lambda matching
// the variant's current alternative.
template <class... Ts> struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas without naming their types.
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

double luminance(const QColor& color)
{
    const QColor rgb = color.toRgb();
    // Components are 0 to 1, so pure red gives 0.299 and pure green 0.587.
    return 0.299 * rgb.redF() + 0.587 * rgb.greenF() + 0.114 * rgb.blueF();
}

bool isDark(const QColor& color)
{
    // Pure red (0.299) counts as dark and pure green (0.587) as light.
    return luminance(color) < 0.45;
}

QRectF pixelRect(const QImage& image)
{
    return QRectF(0, 0, image.width(), image.height());
}

QRectF bubbleRect(const QPointF& origin, const QSizeF& textSize)
{
    // Pads the text box by 8 left and right and 4 above and below: 100×20 text at (10,10) gets the
    // bubble (2,6) 116×28.
    return QRectF(origin.x() - 8, origin.y() - 4, textSize.width() + 16, textSize.height() + 8);
}

} // namespace

void AnnotationPainter::draw(QPainter& painter, const Annotation& annotation, const QImage& baseImage,
                             double blurBlock)
{
    // Pairs with the restore at the end, so opacity and composition changes made for one kind
    // don't reach the next annotation.
    painter.save();
    // The lambdas capture this pen by reference; the highlighter widens it before stroking.
    QPen pen(annotation.color, annotation.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);

    std::visit(
        Overloaded{
            [&](const Annotation::Arrow& a) { drawArrow(painter, a.from, a.to, annotation.lineWidth); },
            [&](const Annotation::Rectangle& r) { painter.drawRect(r.rect); },
            [&](const Annotation::Ellipse& e) { painter.drawEllipse(e.rect); },
            [&](const Annotation::Text& t) {
                drawText(painter, t, annotation.color, annotation.bubbleColor, annotation.bubbleOpacity);
            },
            [&](const Annotation::Pen& p) { painter.strokePath(path(p.points), pen); },
            [&](const Annotation::Highlighter& h) {
                // One stroke at reduced opacity, so crossings of the same stroke don't darken.
                painter.setOpacity(0.35);
                // Four times the line width: a width of 3 strokes 12 wide.
                pen.setWidthF(annotation.lineWidth * 4);
                painter.strokePath(path(h.points), pen);
            },
            [&](const Annotation::Eraser& e) {
                // DestinationOut ignores the source colour and lowers the layer's alpha where the
                // stroke passes, which is why the painter needs a layer of its own.
                painter.setCompositionMode(QPainter::CompositionMode_DestinationOut);
                const QPen eraser(QColor(0, 0, 0), annotation.lineWidth * 3, Qt::SolidLine, Qt::RoundCap,
                                  Qt::RoundJoin);
                painter.strokePath(path(e.points), eraser);
                painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            },
            [&](const Annotation::Blur& b) { drawPixelated(painter, b.rect, baseImage, blurBlock); },
        },
        annotation.kind);
    painter.restore();
}

void AnnotationPainter::drawArrow(QPainter& painter, const QPointF& from, const QPointF& to, double lineWidth)
{
    const double theta = std::atan2(to.y() - from.y(), to.x() - from.x());
    const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
    // Width 4 gives max(10.4, 16) = 16; width 10 gives 26.
    const double head = std::max(2.6 * lineWidth, 16.0);
    const QPointF direction(std::cos(theta), std::sin(theta));

    // The shaft stops inside the head so its round cap doesn't poke out of the tip.
    const QPointF shaftEnd = to - direction * std::min(length, 0.85 * head);
    painter.drawLine(QLineF(from, shaftEnd));

    // Each side of the head leans π/7 (about 25.7°) away from the shaft, measured backwards from
    // the tip.
    constexpr double spread = std::numbers::pi / 7;
    QPainterPath tip;
    tip.moveTo(to);
    tip.lineTo(to - head * QPointF(std::cos(theta - spread), std::sin(theta - spread)));
    tip.lineTo(to - head * QPointF(std::cos(theta + spread), std::sin(theta + spread)));
    tip.closeSubpath();
    tip.setFillRule(Qt::WindingFill);
    // Filled rather than stroked, so the head keeps sharp corners whatever the line width.
    painter.fillPath(tip, painter.pen().color());
}

void AnnotationPainter::drawText(QPainter& painter, const Annotation::Text& text, const QColor& color,
                                 const std::optional<QColor>& bubbleColor,
                                 const std::optional<double>& bubbleOpacity)
{
    const QSizeF size = Annotation::textSize(text.content, text.fontSize);
    // Unset values fall back together: dark text gets a white bubble at 0.82, light text a black
    // one at 0.46.
    fillBubble(painter, bubbleRect(text.origin, size), bubbleColor.value_or(autoContrast(color)),
               bubbleOpacity.value_or(defaultAutoAlpha(color)));

    painter.setFont(Annotation::textFont(text.fontSize));
    // Replaces the pen set by draw; draw's restore brings it back.
    painter.setPen(color);
    // TextDontClip lets glyph ink past the box still paint, which is what textPaintBounds
    // measures.
    painter.drawText(QRectF(text.origin, size), Annotation::textFlags | Qt::TextDontClip, text.content);
}

QRectF AnnotationPainter::textPaintBounds(const Annotation::Text& text)
{
    const QSizeF size = Annotation::textSize(text.content, text.fontSize);
    // Laid out as drawText lays it out; how far each line's ink reaches past the line's own box
    // holds wherever drawText puts the line, so only the overshoot is taken from here.
    QString content = text.content;
    // QTextLayout breaks at LineSeparator but not at '\n', so this keeps the same lines drawText
    // makes.
    content.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(content, Annotation::textFont(text.fontSize));
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    // Creates lines until the text runs out, one per separator.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // As wide as drawText lets a line be that it does not wrap.
        line.setLineWidth(0x01000000);
    }
    layout.endLayout();

    // Starts at zero, so ink that stays inside its line box adds nothing; only a positive reach
    // grows a side.
    QMarginsF overshoot;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const QRectF box = line.naturalTextRect();
        for (const QGlyphRun& run : line.glyphRuns()) {
            const QRectF ink = run.boundingRect();
            // Each side keeps the largest reach over all runs of all lines.
            overshoot.setLeft(std::max(overshoot.left(), box.left() - ink.left()));
            overshoot.setTop(std::max(overshoot.top(), box.top() - ink.top()));
            overshoot.setRight(std::max(overshoot.right(), ink.right() - box.right()));
            overshoot.setBottom(std::max(overshoot.bottom(), ink.bottom() - box.bottom()));
        }
    }
    // Antialiasing and hinting may touch a pixel beyond the outlines.
    constexpr double kEdge = 2;
    overshoot += QMarginsF(kEdge, kEdge, kEdge, kEdge);
    // The bubble joined with the text box grown by the largest overshoot on each side.
    return bubbleRect(text.origin, size) | QRectF(text.origin, size).marginsAdded(overshoot);
}

void AnnotationPainter::fillBubble(QPainter& painter, const QRectF& rect, QColor color, double opacity)
{
    // Written as a negated comparison so a NaN opacity also draws nothing.
    if (!(opacity > 0.001)) {
        return;
    }
    // Opacity above 1 is capped at 1 and replaces the colour's own alpha.
    color.setAlphaF(static_cast<float>(std::min(opacity, 1.0)));
    QPainterPath bubble;
    bubble.addRoundedRect(rect, 4, 4);
    bubble.setFillRule(Qt::WindingFill);
    painter.fillPath(bubble, color);
}

QPainterPath AnnotationPainter::path(const QList<QPointF>& points)
{
    QPainterPath result;
    // An empty list gives an empty path, so the stroke draws nothing.
    if (points.isEmpty()) {
        return result;
    }
    result.moveTo(points.first());
    for (qsizetype i = 1; i < points.size(); ++i) {
        result.lineTo(points[i]);
    }
    return result;
}

void AnnotationPainter::drawPixelated(QPainter& painter, const QRectF& rect, const QImage& baseImage,
                                      double blockSize)
{
    if (baseImage.isNull()) {
        return;
    }
    // Snapped to whole pixels and clipped to the image, so only pixels the image has are read.
    const QRectF source = RectGeometry::intersection(RectGeometry::integral(rect), pixelRect(baseImage));
    if (source.width() <= 0 || source.height() <= 0) {
        return;
    }
    // Counted from the unclipped rect: 100×40 with blocks of 10 gives 10×4; a rect smaller than
    // one block still gets 1×1.
    const int columns = std::max(1, static_cast<int>(rect.width() / blockSize));
    const int rows = std::max(1, static_cast<int>(rect.height() / blockSize));

    QImage small(columns, rows, QImage::Format_ARGB32_Premultiplied);
    // A null image here means the grid could not be allocated.
    if (small.isNull()) {
        return;
    }
    small.fill(Qt::transparent);
    {
        // Straight from the base image's pixels: no copy of the region is needed to reduce it.
        QPainter reducer(&small);
        // Without smoothing each grid cell takes one source pixel instead of averaging its block.
        reducer.setRenderHint(QPainter::SmoothPixmapTransform, false);
        reducer.drawImage(pixelRect(small), baseImage, source);
    }

    // Enlarged without smoothing, each pixel of the small image becomes one hard-edged block.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Standardized so a rect given with negative width or height still maps onto the same area.
    painter.drawImage(RectGeometry::standardized(rect), small, pixelRect(small));
    painter.restore();
}

QColor AnnotationPainter::autoContrast(const QColor& color)
{
    return isDark(color) ? QColor(255, 255, 255) : QColor(0, 0, 0);
}

double AnnotationPainter::defaultAutoAlpha(const QColor& color)
{
    return isDark(color) ? 0.82 : 0.46;
}
