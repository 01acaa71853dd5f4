#pragma once

#include <QRectF>

// The rectangle rules the markup document relies on. Qt's own QRectF::intersects() treats
// rectangles that only touch, and empty rectangles, as disjoint; these rules count them as
// meeting, so an annotation lying on the edge of a crop survives it.
namespace RectGeometry {

// The same rectangle with a non-negative width and height.
QRectF standardized(const QRectF& rect);

// The smallest rectangle with whole-number edges that contains rect: the left and top edges
// rounded down, the right and bottom edges rounded up.
QRectF integral(const QRectF& rect);

// True when the closed areas of the two rectangles share at least one point (touching edges and
// zero-sized rectangles included).
bool intersects(const QRectF& a, const QRectF& b);

// The shared part of the two rectangles; an empty rectangle when they do not intersect.
QRectF intersection(const QRectF& a, const QRectF& b);

} // namespace RectGeometry
