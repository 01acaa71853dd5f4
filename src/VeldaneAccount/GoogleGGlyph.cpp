/*
 * Draws the four-colour G from fixed outline data. Each of the four coloured shapes is a start
 * point followed by line and cubic segments on a 24-unit grid. Each shape becomes a closed path
 * and is filled in turn. The static paint works on any painter and frame, so paintEvent only hands
 * it the widget's rectangle.
 */
#include "VeldaneAccount/GoogleGGlyph.h"

#include <QPainter>
#include <QPainterPath>

#include <array>

namespace {

// One filled outline of the mark, on a 24-unit grid: a start point, then lines (one point) and
// cubic curves (two control points and the end point).
struct Segment {
    enum Kind { line, curve } kind;
    // Lines use only points[0]; curves use all three, as control, control and end point.
    std::array<QPointF, 3> points;
};

struct Shape {
    QColor color;
    QPointF start;
    std::vector<Segment> segments;
};

Segment L(qreal x, qreal y)
{
    return {Segment::line, {QPointF(x, y)}};
}

Segment C(qreal x1, qreal y1, qreal x2, qreal y2, qreal x, qreal y)
{
    return {Segment::curve, {QPointF(x1, y1), QPointF(x2, y2), QPointF(x, y)}};
}

// Built once on first call and shared by every paint. Shapes are filled in array order, so later
// ones cover earlier ones where they overlap.
const std::array<Shape, 4>& shapes()
{
    static const std::array<Shape, 4> all = {
        Shape{QColor::fromRgbF(0.26f, 0.52f, 0.96f),
              {22.56, 12.25},
              {C(22.56, 11.47, 22.49, 10.72, 22.36, 10), L(12, 10), L(12, 14.26), L(17.92, 14.26),
               C(17.66, 15.63, 16.88, 16.79, 15.71, 17.57), L(19.28, 20.34),
               C(21.36, 18.42, 22.56, 15.6, 22.56, 12.25)}},
        Shape{QColor::fromRgbF(0.2f, 0.66f, 0.33f),
              {12, 23},
              {C(14.97, 23, 17.46, 22.02, 19.28, 20.34), L(15.71, 17.57),
               C(14.72, 18.23, 13.48, 18.63, 12, 18.63), C(9.14, 18.63, 6.71, 16.7, 5.84, 14.1),
               L(2.18, 16.94), C(4, 20.53, 7.7, 23, 12, 23)}},
        Shape{QColor::fromRgbF(0.98f, 0.74f, 0.02f),
              {5.84, 14.09},
              {C(5.62, 13.43, 5.49, 12.73, 5.49, 12), C(5.49, 11.27, 5.62, 10.57, 5.84, 9.91), L(2.18, 7.07),
               C(1.43, 8.55, 1, 10.22, 1, 12), C(1, 13.78, 1.43, 15.45, 2.18, 16.93), L(5.03, 14.71),
               L(5.84, 14.09)}},
        Shape{QColor::fromRgbF(0.92f, 0.26f, 0.21f),
              {12, 5.38},
              {C(13.62, 5.38, 15.06, 5.94, 16.21, 7.02), L(19.36, 3.87), C(17.45, 2.09, 14.97, 1, 12, 1),
               C(7.7, 1, 3.99, 3.47, 2.18, 7.07), L(5.84, 9.91), C(6.71, 7.31, 9.14, 5.38, 12, 5.38)}},
    };
    return all;
}

} // namespace

GoogleGGlyph::GoogleGGlyph(QWidget* parent)
    : QWidget(parent)
{
    // Only the shapes are painted, so the rest of the widget shows whatever lies behind it.
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QString());
}

void GoogleGGlyph::paint(QPainter& painter, const QRectF& frame)
{
    // One grid unit in pixels, taken from the width alone. An 18-wide frame gives 0.75, so the
    // outlines' 1..23 span lands on 0.75..17.25. Height is never read, so a frame wider than it is
    // tall draws past its bottom edge.
    const qreal unit = frame.width() / 24.0;
    // The save and restore pair hands the caller back its pen, brush, transform and hints
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.translate(frame.topLeft());
    painter.scale(unit, unit);
    for (const Shape& shape : shapes()) {
        QPainterPath path(shape.start);
        path.setFillRule(Qt::WindingFill);
        for (const Segment& segment : shape.segments) {
            if (segment.kind == Segment::line) {
                path.lineTo(segment.points[0]);
            } else {
                path.cubicTo(segment.points[0], segment.points[1], segment.points[2]);
            }
        }
        path.closeSubpath();
        painter.setBrush(shape.color);
        painter.drawPath(path);
    }
    painter.restore();
}

void GoogleGGlyph::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}
