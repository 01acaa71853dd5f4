#include "Utilities/RectGeometry.h"

#include <algorithm>
#include <cmath>

QRectF RectGeometry::standardized(const QRectF& rect) {
    return rect.normalized();
}

QRectF RectGeometry::integral(const QRectF& rect) {
    const QRectF r = standardized(rect);
    const double left = std::floor(r.left());
    const double top = std::floor(r.top());
    const double right = std::ceil(r.left() + r.width());
    const double bottom = std::ceil(r.top() + r.height());
    return QRectF(left, top, right - left, bottom - top);
}

bool RectGeometry::intersects(const QRectF& a, const QRectF& b) {
    const QRectF r1 = standardized(a);
    const QRectF r2 = standardized(b);
    const double left = std::max(r1.left(), r2.left());
    const double right = std::min(r1.left() + r1.width(), r2.left() + r2.width());
    const double top = std::max(r1.top(), r2.top());
    const double bottom = std::min(r1.top() + r1.height(), r2.top() + r2.height());
    return left <= right && top <= bottom;
}

QRectF RectGeometry::intersection(const QRectF& a, const QRectF& b) {
    if (!intersects(a, b)) {
        return {};
    }
    const QRectF r1 = standardized(a);
    const QRectF r2 = standardized(b);
    const double left = std::max(r1.left(), r2.left());
    const double right = std::min(r1.left() + r1.width(), r2.left() + r2.width());
    const double top = std::max(r1.top(), r2.top());
    const double bottom = std::min(r1.top() + r1.height(), r2.top() + r2.height());
    return QRectF(left, top, right - left, bottom - top);
}
