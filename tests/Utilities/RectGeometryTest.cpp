#include "Utilities/RectGeometry.h"

#include <gtest/gtest.h>

namespace {

struct IntegralCase {
    QRectF input;
    QRectF expected;
};

TEST(RectGeometryTest, IntegralRoundsEdgesOutward) {
    const IntegralCase cases[] = {
        {QRectF(10, 20, 30, 40), QRectF(10, 20, 30, 40)},
        // Both edges move out, so the size can grow by up to two.
        {QRectF(10.2, 20.7, 30.2, 40.1), QRectF(10, 20, 31, 41)},
        {QRectF(10.5, 0.5, 0.2, 0.2), QRectF(10, 0, 1, 1)},
        {QRectF(-1.5, -0.2, 1, 1), QRectF(-2, -1, 2, 2)},
        // A negative size is standardised first.
        {QRectF(10.5, 10.5, -5.2, -5.2), QRectF(5, 5, 6, 6)},
        {QRectF(3, 4, 0, 0), QRectF(3, 4, 0, 0)},
    };
    for (const IntegralCase& c : cases) {
        EXPECT_EQ(RectGeometry::integral(c.input), c.expected) << c.input.x() << "," << c.input.y();
    }
}

struct IntersectCase {
    const char* label;
    QRectF a;
    QRectF b;
    bool expected;
};

TEST(RectGeometryTest, IntersectionCountsTouchingAndEmptyRectangles) {
    const QRectF image(0, 0, 100, 100);
    const IntersectCase cases[] = {
        {"Overlapping", QRectF(90, 90, 20, 20), image, true},
        {"TouchingRightEdge", QRectF(100, 10, 10, 10), image, true},
        {"TouchingBottomEdge", QRectF(10, 100, 10, 10), image, true},
        {"TouchingLeftEdgeFromOutside", QRectF(-10, 10, 10, 10), image, true},
        {"CornerToCorner", QRectF(100, 100, 5, 5), image, true},
        {"JustPastRight", QRectF(100.01, 10, 10, 10), image, false},
        {"Above", QRectF(10, -20, 10, 10), image, false},
        {"ZeroRectAtOrigin", QRectF(0, 0, 0, 0), image, true},
        {"ZeroRectInside", QRectF(50, 50, 0, 0), image, true},
        {"ZeroRectOutside", QRectF(150, 50, 0, 0), image, false},
        {"NegativeSizeStandardised", QRectF(110, 110, -20, -20), image, true},
    };
    for (const IntersectCase& c : cases) {
        EXPECT_EQ(RectGeometry::intersects(c.a, c.b), c.expected) << c.label;
        EXPECT_EQ(RectGeometry::intersects(c.b, c.a), c.expected) << c.label << " (swapped)";
    }
}

TEST(RectGeometryTest, IntersectionRectangle) {
    EXPECT_EQ(RectGeometry::intersection(QRectF(90, -5, 20, 20), QRectF(0, 0, 100, 100)),
              QRectF(90, 0, 10, 15));
    EXPECT_EQ(RectGeometry::intersection(QRectF(100, 0, 20, 20), QRectF(0, 0, 100, 100)).width(), 0);
    EXPECT_TRUE(RectGeometry::intersection(QRectF(200, 0, 20, 20), QRectF(0, 0, 100, 100)).isEmpty());
}

} // namespace
