/*
 * Checks Annotation's value behaviour: the order of the alternatives in its Kind variant, fresh
 * ids, boundingRect for each kind, text measurement, translated copies, the distance helpers and
 * the contains hit test. The bounds and hit cases are gtest parameterized tables, and each row's
 * label becomes its test name. The numbers in the tables pin down margins. Bounds grow the
 * geometry by one line width on every side, text adds a fixed bubble margin, and contains reaches
 * beyond the drawn shape by amounts that depend on the kind and the width.
 */
#include "Models/Annotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using A = Annotation;

// Builds a red annotation with a default line width of 4, moving the kind into the constructor.
Annotation make(A::Kind kind, double lineWidth = 4) {
    return Annotation(std::move(kind), QColor(255, 0, 0), lineWidth);
}

// Each alternative has a fixed variant index, so reordering the alternatives in Kind makes this
// test fail.
TEST(AnnotationTest, KindTagsFollowTheDeclaredOrder) {
    EXPECT_EQ(A::Kind(A::Arrow{}).index(), 0u);
    EXPECT_EQ(A::Kind(A::Rectangle{}).index(), 1u);
    EXPECT_EQ(A::Kind(A::Ellipse{}).index(), 2u);
    EXPECT_EQ(A::Kind(A::Text{}).index(), 3u);
    EXPECT_EQ(A::Kind(A::Pen{}).index(), 4u);
    EXPECT_EQ(A::Kind(A::Highlighter{}).index(), 5u);
    EXPECT_EQ(A::Kind(A::Eraser{}).index(), 6u);
    EXPECT_EQ(A::Kind(A::Blur{}).index(), 7u);
}

// Two annotations with identical geometry still get distinct, non-null ids, and both bubble
// overrides start unset.
TEST(AnnotationTest, EveryAnnotationGetsItsOwnIdAndNoBubbleOverrides) {
    const Annotation a = make(A::Rectangle{QRectF(0, 0, 1, 1)});
    const Annotation b = make(A::Rectangle{QRectF(0, 0, 1, 1)});
    EXPECT_FALSE(a.id().isNull());
    EXPECT_NE(a.id(), b.id());
    EXPECT_FALSE(a.bubbleOpacity.has_value());
    EXPECT_FALSE(a.bubbleColor.has_value());
}

// One bounds row: a label used as the test name, the kind, its line width and the expected
// rectangle.
struct BoundsCase {
    const char* label;
    A::Kind kind;
    double lineWidth;
    QRectF expected;
};

class AnnotationBoundsTest : public testing::TestWithParam<BoundsCase> {};

TEST_P(AnnotationBoundsTest, CoversGeometryAndStroke) {
    const Annotation annotation = make(GetParam().kind, GetParam().lineWidth);
    const QRectF bounds = annotation.boundingRect();
    const QRectF& expected = GetParam().expected;
    // Each component is compared with EXPECT_DOUBLE_EQ, so tiny floating-point differences in the
    // computed bounds don't fail the case.
    EXPECT_DOUBLE_EQ(bounds.x(), expected.x());
    EXPECT_DOUBLE_EQ(bounds.y(), expected.y());
    EXPECT_DOUBLE_EQ(bounds.width(), expected.width());
    EXPECT_DOUBLE_EQ(bounds.height(), expected.height());
}

// The points span x 10..50 and y 20..60, so every stroke row expects that box grown by its line
// width: with width 4 that is (6, 16, 48, 48).
const QList<QPointF> kStroke = {QPointF(10, 40), QPointF(30, 20), QPointF(50, 60)};

// Worked rows: the arrow's endpoint box (10,20,40,60) with width 4 gives (6,16,48,68), and the
// rectangle (10,10,30,20) with width 2 gives (8,8,34,24). The ellipse with width 8 gives
// (2,2,46,36), a zero-width blur is exactly its own rect, and a lone pen point (7,9) with width 2
// gives (5,7,4,4). A pen with no points yields the zero rectangle whatever its width.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AnnotationBoundsTest,
    testing::Values(
        BoundsCase{"ArrowDownRight", A::Arrow{QPointF(10, 20), QPointF(50, 80)}, 4, QRectF(6, 16, 48, 68)},
        // The head may point anywhere: the box is the same whichever end is first.
        BoundsCase{"ArrowUpLeft", A::Arrow{QPointF(50, 80), QPointF(10, 20)}, 4, QRectF(6, 16, 48, 68)},
        BoundsCase{"Rectangle", A::Rectangle{QRectF(10, 10, 30, 20)}, 2, QRectF(8, 8, 34, 24)},
        BoundsCase{"Ellipse", A::Ellipse{QRectF(10, 10, 30, 20)}, 8, QRectF(2, 2, 46, 36)},
        BoundsCase{"BlurWithZeroWidth", A::Blur{QRectF(5, 6, 30, 40)}, 0, QRectF(5, 6, 30, 40)},
        BoundsCase{"Pen", A::Pen{kStroke}, 4, QRectF(6, 16, 48, 48)},
        // Highlighter and eraser draw 4x and 3x wider but their margin stays one width.
        BoundsCase{"Highlighter", A::Highlighter{kStroke}, 4, QRectF(6, 16, 48, 48)},
        BoundsCase{"Eraser", A::Eraser{kStroke}, 4, QRectF(6, 16, 48, 48)},
        BoundsCase{"PenOnePoint", A::Pen{{QPointF(7, 9)}}, 2, QRectF(5, 7, 4, 4)},
        BoundsCase{"PenNoPoints", A::Pen{}, 8, QRectF(0, 0, 0, 0)}),
    [](const auto& row) { return std::string(row.param.label); });

// Text bounds start 8 left of and 4 above the origin, so (100,50) gives (92,46). They add 16 to
// the measured width and 8 to the measured height, and the line width of 99 plays no part.
TEST(AnnotationTest, TextBoundsAreTheMeasuredTextPlusTheBubbleMargin) {
    for (double fontSize : {16.0, 72.0}) {
        const Annotation text = make(A::Text{QPointF(100, 50), QStringLiteral("Hello"), fontSize}, 99);
        const QSizeF measured = Annotation::textSize(QStringLiteral("Hello"), fontSize);
        ASSERT_GT(measured.width(), 0);
        // At both font sizes the measured height must exceed 0.8 times the font size.
        ASSERT_GT(measured.height(), fontSize * 0.8);
        EXPECT_EQ(text.boundingRect(), QRectF(92, 46, measured.width() + 16, measured.height() + 8));
    }
    // The line width never enters, and larger type is larger.
    EXPECT_GT(Annotation::textSize(QStringLiteral("Hello"), 72).width(),
              Annotation::textSize(QStringLiteral("Hello"), 16).width() * 3);
    // Several lines measure all of them.
    EXPECT_GT(Annotation::textSize(QStringLiteral("a\nb\nc"), 24).height(),
              Annotation::textSize(QStringLiteral("a"), 24).height() * 2.5);
}

// With no content the box is only the 16-unit margin, which begins 8 units left of the origin at x
// = 10.
TEST(AnnotationTest, EmptyTextStillHasSixteenUnitsOfBubble) {
    const Annotation text = make(A::Text{QPointF(10, 10), QString(), 24});
    EXPECT_DOUBLE_EQ(text.boundingRect().width(), 16);
    EXPECT_DOUBLE_EQ(text.boundingRect().x(), 2);
}

// translated returns a moved copy that keeps the id, color, line width and both bubble overrides.
TEST(AnnotationTest, TranslatedMovesEveryPointAndKeepsIdentityAndStyle) {
    Annotation original = make(A::Arrow{QPointF(1, 2), QPointF(3, 4)}, 8);
    original.bubbleOpacity = 0.3;
    original.bubbleColor = QColor(1, 2, 3);
    const Annotation moved = original.translated(10, -5);
    EXPECT_EQ(moved.id(), original.id());
    EXPECT_EQ(moved.color, original.color);
    EXPECT_EQ(moved.lineWidth, 8);
    EXPECT_EQ(moved.bubbleOpacity, 0.3);
    EXPECT_EQ(moved.bubbleColor, QColor(1, 2, 3));
    const auto& arrow = std::get<A::Arrow>(moved.kind);
    EXPECT_EQ(arrow.from, QPointF(11, -3));
    EXPECT_EQ(arrow.to, QPointF(13, -1));
    // The original is a value and stays where it was.
    EXPECT_EQ(std::get<A::Arrow>(original.kind).from, QPointF(1, 2));

    // A text annotation moves only its origin; its content and font size carry over unchanged.
    const auto text =
        std::get<A::Text>(make(A::Text{QPointF(5, 5), QStringLiteral("x"), 32}).translated(1, 2).kind);
    EXPECT_EQ(text.origin, QPointF(6, 7));
    EXPECT_EQ(text.content, QStringLiteral("x"));
    EXPECT_EQ(text.fontSize, 32);

    EXPECT_EQ(std::get<A::Rectangle>(make(A::Rectangle{QRectF(1, 1, 5, 5)}).translated(2, 3).kind).rect,
              QRectF(3, 4, 5, 5));
    EXPECT_EQ(std::get<A::Ellipse>(make(A::Ellipse{QRectF(1, 1, 5, 5)}).translated(2, 3).kind).rect,
              QRectF(3, 4, 5, 5));
    EXPECT_EQ(std::get<A::Blur>(make(A::Blur{QRectF(1, 1, 5, 5)}).translated(2, 3).kind).rect,
              QRectF(3, 4, 5, 5));
    // The three stroke kinds each shift every point by (1, 1).
    const QList<QPointF> expected = {QPointF(11, 41), QPointF(31, 21), QPointF(51, 61)};
    EXPECT_EQ(std::get<A::Pen>(make(A::Pen{kStroke}).translated(1, 1).kind).points, expected);
    EXPECT_EQ(std::get<A::Highlighter>(make(A::Highlighter{kStroke}).translated(1, 1).kind).points, expected);
    EXPECT_EQ(std::get<A::Eraser>(make(A::Eraser{kStroke}).translated(1, 1).kind).points, expected);
}

// distanceFromSegment measures to the nearest point on the segment, so (5,3) is 3 from the segment
// along the x axis. Past an end it measures to that end: (13,4) is the 3-4-5 triangle from (10,0).
TEST(AnnotationTest, SegmentAndPolylineDistances) {
    const QPointF a(0, 0);
    const QPointF b(10, 0);
    EXPECT_DOUBLE_EQ(Annotation::distanceFromSegment(QPointF(5, 3), a, b), 3);
    // Beyond the ends the nearest point is the end itself.
    EXPECT_DOUBLE_EQ(Annotation::distanceFromSegment(QPointF(13, 4), a, b), 5);
    EXPECT_DOUBLE_EQ(Annotation::distanceFromSegment(QPointF(-3, -4), a, b), 5);
    // A segment of zero length measures to its point.
    EXPECT_DOUBLE_EQ(Annotation::distanceFromSegment(QPointF(3, 4), a, a), 5);

    // An empty polyline gives infinity rather than zero, and a single-point polyline measures as
    // that point.
    EXPECT_TRUE(std::isinf(Annotation::distanceFromPolyline(QPointF(0, 0), {})));
    EXPECT_DOUBLE_EQ(Annotation::distanceFromPolyline(QPointF(3, 4), {QPointF(0, 0)}), 5);
    // The closest piece wins, not the first or the last.
    const QList<QPointF> zigzag = {QPointF(0, 0), QPointF(10, 0), QPointF(10, 10), QPointF(0, 10)};
    // (12,5) is 2 from the right side (10,0)-(10,10) and farther from every other piece, so the
    // minimum is taken over all segments.
    EXPECT_DOUBLE_EQ(Annotation::distanceFromPolyline(QPointF(12, 5), zigzag), 2);
}

// One hit row: the kind, its line width, the query point and whether contains should report a hit.
struct HitCase {
    const char* label;
    A::Kind kind;
    double lineWidth;
    QPointF point;
    bool hit;
};

class AnnotationHitTest : public testing::TestWithParam<HitCase> {};

TEST_P(AnnotationHitTest, FollowsTheSelectToolsReach) {
    EXPECT_EQ(make(GetParam().kind, GetParam().lineWidth).contains(GetParam().point), GetParam().hit);
}

// Both strokes run 100 units along y = 0, so a query at (50, d) lies exactly d from the line.
const A::Kind kLine = A::Pen{{QPointF(0, 0), QPointF(100, 0)}};
const A::Kind kMark = A::Highlighter{{QPointF(0, 0), QPointF(100, 0)}};

// Worked reaches: pen width 2 gives max(8,10) = 10 and width 8 gives 14. Highlighter width 8 gives
// 38, width 2 gives 14, and width 1 falls to the floor of 12. The one-point pen at (20,20) is
// exactly 10 from (26,28) but about 10.6 from (27,28). The rectangle's bounds -2..102 grow to
// -6..106, with 106 itself outside. The blur reaches 6. The empty text's box, starting at x 2,
// reaches -2, and its width of 40 adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AnnotationHitTest,
    testing::Values(
        // Strokes reach max(w + 6, 10).
        HitCase{"PenThinAtTen", kLine, 2, QPointF(50, 10), true},
        HitCase{"PenThinPastTen", kLine, 2, QPointF(50, 10.01), false},
        HitCase{"PenThickAtFourteen", kLine, 8, QPointF(50, 14), true},
        HitCase{"PenThickPastFourteen", kLine, 8, QPointF(50, 14.5), false},
        HitCase{"EraserSameAsPen", A::Eraser{{QPointF(0, 0), QPointF(100, 0)}}, 8, QPointF(50, 14), true},
        HitCase{"OnePointPen", A::Pen{{QPointF(20, 20)}}, 2, QPointF(26, 28), true},
        HitCase{"OnePointPenMiss", A::Pen{{QPointF(20, 20)}}, 2, QPointF(27, 28), false},
        HitCase{"EmptyPenNeverHit", A::Pen{}, 8, QPointF(0, 0), false},
        // The highlighter reaches max(4w + 6, 12).
        HitCase{"HighlighterWideAt38", kMark, 8, QPointF(50, 38), true},
        HitCase{"HighlighterWidePast38", kMark, 8, QPointF(50, 38.5), false},
        HitCase{"HighlighterThinAt14", kMark, 2, QPointF(50, 14), true},
        HitCase{"HighlighterHairlineFloor12", kMark, 1, QPointF(50, 12), true},
        HitCase{"HighlighterHairlinePast12", kMark, 1, QPointF(50, 12.5), false},
        HitCase{"ArrowNearShaft", A::Arrow{QPointF(0, 0), QPointF(100, 0)}, 4, QPointF(50, 10), true},
        HitCase{"ArrowBeyondTip", A::Arrow{QPointF(0, 0), QPointF(100, 0)}, 4, QPointF(111, 0), false},
        // Boxes: inside the bounds grown by the stroke and then by 4 more; the far edges are outside.
        HitCase{"RectangleHollowMiddleStillHits", A::Rectangle{QRectF(0, 0, 100, 100)}, 2, QPointF(50, 50),
                true},
        HitCase{"RectangleNearEdge", A::Rectangle{QRectF(0, 0, 100, 100)}, 2, QPointF(-6, 50), true},
        HitCase{"RectangleTooFar", A::Rectangle{QRectF(0, 0, 100, 100)}, 2, QPointF(-6.5, 50), false},
        HitCase{"RectangleFarEdgeOpen", A::Rectangle{QRectF(0, 0, 100, 100)}, 2, QPointF(106, 50), false},
        HitCase{"RectangleJustInsideFarEdge", A::Rectangle{QRectF(0, 0, 100, 100)}, 2, QPointF(105.9, 50),
                true},
        HitCase{"EllipseCornerHitsItsBox", A::Ellipse{QRectF(0, 0, 100, 100)}, 2, QPointF(1, 1), true},
        HitCase{"BlurMargin", A::Blur{QRectF(10, 10, 20, 20)}, 0, QPointF(6, 6), true},
        HitCase{"BlurPastMargin", A::Blur{QRectF(10, 10, 20, 20)}, 0, QPointF(5.5, 20), false},
        HitCase{"TextBubbleMargin", A::Text{QPointF(10, 10), QString(), 24}, 40, QPointF(-1.9, 7), true},
        HitCase{"TextPastBubbleMargin", A::Text{QPointF(10, 10), QString(), 24}, 40, QPointF(-2.1, 7),
                false}),
    [](const auto& row) { return std::string(row.param.label); });

} // namespace
