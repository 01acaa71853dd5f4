/*
 * Works out the geometry of one annotation: its covered box, a moved copy, the select tool's hit
 * test, the distance helpers behind that test, and the font that text is measured with.
 * boundingRect, translated and contains each hand the kind variant to std::visit with an
 * Overloaded set of lambdas, so each branch runs for exactly one kind. Text bounds come from
 * textSize, which measures with textFont, so a change to the font changes text boxes and text hit
 * areas together. contains measures distance to the line for arrows and strokes, and tests a grown
 * bounding box for every other kind.
 */
#include "Models/Annotation.h"

#include <QFontDatabase>
#include <QFontMetricsF>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Merges the lambdas into one visitor whose call operator is overloaded on each kind, so
// std::visit runs the lambda that takes the active alternative.
template <class... Ts> struct Overloaded : Ts... { using Ts::operator()...; };
template <class... Ts> Overloaded(Ts...) -> Overloaded<Ts...>;

QRectF grown(const QRectF& rect, double by) {
    return rect.adjusted(-by, -by, by, by);
}

// The points' box grown by width on every side: points (10,20) and (30,5) with width 2 give (8, 3,
// 24, 19). An empty list gives a zero box at the origin.
QRectF strokeBounds(const QList<QPointF>& points, double width) {
    if (points.isEmpty()) {
        return QRectF(0, 0, 0, 0);
    }
    double minX = points.first().x();
    double maxX = minX;
    double minY = points.first().y();
    double maxY = minY;
    for (const QPointF& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    return QRectF(minX - width, minY - width, maxX - minX + 2 * width, maxY - minY + 2 * width);
}

QList<QPointF> moved(const QList<QPointF>& points, double dx, double dy) {
    QList<QPointF> result;
    result.reserve(points.size());
    for (const QPointF& p : points) {
        result.append(QPointF(p.x() + dx, p.y() + dy));
    }
    return result;
}

// The left and top edges are inside, the right and bottom edges outside, so two rectangles that
// share an edge never both claim a point on it.
bool insideHalfOpen(const QRectF& rect, const QPointF& p) {
    // Normalizing first lets a rectangle dragged up or to the left, with negative width or height,
    // still contain points.
    const QRectF r = rect.normalized();
    return p.x() >= r.left() && p.x() < r.left() + r.width() && p.y() >= r.top() &&
           p.y() < r.top() + r.height();
}

} // namespace

Annotation::Annotation(Kind kindValue, QColor colorValue, double lineWidthValue)
    : kind(std::move(kindValue))
    , color(colorValue)
    , lineWidth(lineWidthValue)
    , m_id(QUuid::createUuid()) {}

QRectF Annotation::boundingRect() const {
    const double w = lineWidth;
    return std::visit(
        Overloaded{
            [w](const Arrow& a) {
                // Uses min and abs, so the box is the same whichever end is the head.
                return QRectF(std::min(a.from.x(), a.to.x()) - w, std::min(a.from.y(), a.to.y()) - w,
                              std::abs(a.to.x() - a.from.x()) + 2 * w,
                              std::abs(a.to.y() - a.from.y()) + 2 * w);
            },
            [w](const Rectangle& r) { return grown(r.rect, w); },
            [w](const Ellipse& e) { return grown(e.rect, w); },
            [w](const Blur& b) { return grown(b.rect, w); },
            [](const Text& t) {
                // Ignores lineWidth and adds 8 units at the left and right and 4 at the top and
                // bottom: a 100x20 text at (50,50) gives (42, 46, 116, 28).
                const QSizeF size = textSize(t.content, t.fontSize);
                return QRectF(t.origin.x() - 8, t.origin.y() - 4, size.width() + 16, size.height() + 8);
            },
            [w](const Pen& p) { return strokeBounds(p.points, w); },
            [w](const Highlighter& h) { return strokeBounds(h.points, w); },
            [w](const Eraser& e) { return strokeBounds(e.points, w); },
        },
        kind);
}

Annotation Annotation::translated(double dx, double dy) const {
    // The copy keeps the id, colour, width and bubble settings; only the geometry in kind is
    // replaced.
    Annotation copy = *this;
    const QPointF by(dx, dy);
    copy.kind = std::visit(
        Overloaded{
            [by](const Arrow& a) -> Kind {
                return Arrow{a.from + by, a.to + by};
            },
            [by](const Rectangle& r) -> Kind { return Rectangle{r.rect.translated(by)}; },
            [by](const Ellipse& e) -> Kind { return Ellipse{e.rect.translated(by)}; },
            [by](const Blur& b) -> Kind { return Blur{b.rect.translated(by)}; },
            [by](const Text& t) -> Kind {
                return Text{t.origin + by, t.content, t.fontSize};
            },
            [dx, dy](const Pen& p) -> Kind { return Pen{moved(p.points, dx, dy)}; },
            [dx, dy](const Highlighter& h) -> Kind { return Highlighter{moved(h.points, dx, dy)}; },
            [dx, dy](const Eraser& e) -> Kind { return Eraser{moved(e.points, dx, dy)}; },
        },
        kind);
    return copy;
}

bool Annotation::contains(const QPointF& point) const {
    const double w = lineWidth;
    // At least 10 units, so thin lines stay easy to hit: width 2 reaches 10, width 8 reaches 14.
    const double strokeReach = std::max(w + 6, 10.0);
    return std::visit(
        Overloaded{
            [&](const Arrow& a) { return distanceFromSegment(point, a.from, a.to) <= strokeReach; },
            [&](const Pen& p) { return distanceFromPolyline(point, p.points) <= strokeReach; },
            [&](const Eraser& e) { return distanceFromPolyline(point, e.points) <= strokeReach; },
            [&](const Highlighter& h) {
                // Highlighter strokes get a wider reach: width 5 reaches 26, and narrow ones at
                // least 12.
                return distanceFromPolyline(point, h.points) <= std::max(4 * w + 6, 12.0);
            },
            [&](const auto&) { return insideHalfOpen(grown(boundingRect(), 4), point); },
        },
        kind);
}

double Annotation::distanceFromSegment(const QPointF& point, const QPointF& a, const QPointF& b) {
    const QPointF d = b - a;
    const double lengthSquared = QPointF::dotProduct(d, d);
    QPointF nearest = a;
    // A zero-length segment keeps nearest at a, so the distance is to that point.
    if (lengthSquared != 0) {
        // Projects the point onto the line and clamps it to the segment: for a=(0,0), b=(10,0) and
        // the point (15,3), t is 1.5, clamped to 1, so the distance is hypot(5,3).
        const double t = std::clamp(QPointF::dotProduct(point - a, d) / lengthSquared, 0.0, 1.0);
        nearest = a + t * d;
    }
    return std::hypot(point.x() - nearest.x(), point.y() - nearest.y());
}

double Annotation::distanceFromPolyline(const QPointF& point, const QList<QPointF>& points) {
    if (points.isEmpty()) {
        return std::numeric_limits<double>::infinity();
    }
    if (points.size() == 1) {
        // A single point is measured as a segment of zero length.
        return distanceFromSegment(point, points.first(), points.first());
    }
    double best = std::numeric_limits<double>::infinity();
    // Takes the smallest distance over each pair of consecutive points.
    for (qsizetype i = 1; i < points.size(); ++i) {
        best = std::min(best, distanceFromSegment(point, points[i - 1], points[i]));
    }
    return best;
}

QFont Annotation::textFont(double fontSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    // Sizes are image pixels, not typographic points: the text must cover the same pixels on a
    // 1x and a 2x capture.
    font.setPixelSize(std::max(1, static_cast<int>(std::lround(fontSize))));
    font.setWeight(QFont::DemiBold);
    return font;
}

QSizeF Annotation::textSize(const QString& content, double fontSize) {
    // Empty text measures 0x0 without building a font, so its bounds are only the 16x8 padding.
    if (content.isEmpty()) {
        return QSizeF(0, 0);
    }
    const QFontMetricsF metrics(textFont(fontSize));
    // An empty rectangle with these flags yields the text's natural size, line breaks included.
    return metrics.boundingRect(QRectF(), textFlags, content).size();
}
