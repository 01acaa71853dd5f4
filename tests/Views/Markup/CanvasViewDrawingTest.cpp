// What the canvas paints, rendered offscreen at zoom 0.5, 1 and 2: sizing and the pointer mapping,
// the annotation layer (erasers clear annotations only), pixelation blocks, the shape in progress,
// the crop veil, the selection marquee and the thickness handle. Probes are given in image units.
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "support/CanvasProbe.h"
#include "support/MouseDrag.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using A = Annotation;

// Bare canvas drawn from solidImage is expected to read this grey wherever nothing covers it.
const QColor kGrey(128, 128, 128);

// Red rises by 2 per unit to the right: pixelated blocks are flat where the image is not.
QImage redRamp(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The clamp is first reached at x = 128 (2 × 128 = 256), so the ramp is flat from
            // there on; pixelation probes stay left of that.
            image.setPixel(x, y, qRgb(std::min(255, 2 * x), 0, 60));
        }
    }
    return image;
}

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 4)
{
    // Largest single-channel difference, alpha ignored: (130, 128, 125) against kGrey gives d = 3
    // and passes the default tolerance of 4.
    const int d =
        std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                  std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    // Naming both colours lets a failing probe show what was painted, not just that it differed.
    return ::testing::AssertionFailure()
           << "got " << actual.name().toStdString() << ", want " << expected.name().toStdString();
}

bool bluish(QColor colour)
{
    // Grey and the red ramp never pass this, since blue minus red is 0 on grey and 60 − 2x on the
    // ramp; it picks out the marquee pixels probed below.
    return colour.blue() - colour.red() > 60;
}

// Every test runs once per zoom, each with its own store and canvas.
class CanvasDrawingTest : public testing::TestWithParam<double> {
protected:
    double zoom = GetParam();
    AnnotationStore store;
    // Declared after store, so it is destroyed before the store it was built from.
    std::unique_ptr<CanvasView> canvas;

    // The store gets its baseline before the canvas is built on it; setZoomLevel must come before
    // applySizing, because the size test below expects the widget to be the image times the zoom
    // only after applySizing.
    void open(const QImage& image)
    {
        store.setBaselineImage(image);
        canvas = std::make_unique<CanvasView>(image, store);
        canvas->setZoomLevel(zoom);
        canvas->applySizing();
    }

    // The painted pixel under an image point.
    QColor at(const QImage& painted, double x, double y) const
    {
        // Flooring the scaled point picks the pixel that holds it: at zoom 0.5, image point (75,
        // 40) reads pixel (37, 20).
        return painted.pixelColor(static_cast<int>(std::floor(x * zoom)),
                                  static_cast<int>(std::floor(y * zoom)));
    }

    QPoint widget(double x, double y) const { return QPointF(x * zoom, y * zoom).toPoint(); }

    // Press at from, move through each point in order, then optionally release; with release false
    // the gesture stays open so the test can probe what is drawn mid-drag.
    void drag(QPointF from, std::initializer_list<QPointF> through, bool release = true)
    {
        sendMouse(canvas.get(), QEvent::MouseButtonPress, from * zoom, Qt::LeftButton);
        for (const QPointF& point : through) {
            sendMouse(canvas.get(), QEvent::MouseMove, point * zoom, Qt::LeftButton);
        }
        if (release) {
            // initializer_list has no back(), so the last point is end() − 1; with no points the
            // release falls back to the press point.
            const QPointF last = through.size() ? *(through.end() - 1) : from;
            sendMouse(canvas.get(), QEvent::MouseButtonRelease, last * zoom, Qt::NoButton);
        }
    }

    // An empty path makes press and release land on the same point.
    void click(QPointF at) { drag(at, {}); }
};

TEST_P(CanvasDrawingTest, IsTheImageTimesTheZoomAndMapsPointersBack)
{
    open(solidImage(240, 160));
    // At zoom 0.5, 240 × 160 becomes 120 × 80; lround keeps odd sizes exact.
    EXPECT_EQ(canvas->size(), QSize(std::lround(240 * zoom), std::lround(160 * zoom)));
    EXPECT_EQ(renderCanvas(*canvas).size(), canvas->size());
    // imagePoint divides by the zoom: at 0.5, widget (100, 50) maps back to image (200, 100).
    EXPECT_EQ(canvas->imagePoint(QPointF(100, 50)), QPointF(100 / zoom, 50 / zoom));
    if (zoom == 2) {
        EXPECT_EQ(canvas->imagePoint(QPointF(100, 50)), QPointF(50, 25));
    }
}

// Order in the store decides what an eraser touches: it clears the pen added before it, while the
// arrow added after it is drawn untouched.
TEST_P(CanvasDrawingTest, EraserClearsEarlierAnnotationsAndNeverTheImage)
{
    open(solidImage(240, 160));
    store.add(A(A::Pen{{QPointF(20, 40), QPointF(200, 40)}}, EditorPalette::yellow(), 8));
    store.add(A(A::Eraser{{QPointF(100, 10), QPointF(100, 80)}}, Qt::transparent, 4));
    // Drawn after the eraser, across the erased band: whole.
    store.add(A(A::Arrow{QPointF(20, 60), QPointF(200, 60)}, EditorPalette::blue(), 8));

    const QImage painted = renderCanvas(*canvas);
    EXPECT_TRUE(near(at(painted, 60, 40), EditorPalette::yellow()));
    // The eraser runs down x = 100 from y 10 to 80, crossing the pen at y = 40.
    EXPECT_TRUE(near(at(painted, 100, 40), kGrey)) << "pen erased down to the image";
    EXPECT_TRUE(near(at(painted, 100, 75), kGrey)) << "eraser over bare image";
    EXPECT_TRUE(near(at(painted, 100, 60), EditorPalette::blue())) << "later arrow drawn whole";
}

// The blur is added before the eraser, so the eraser must strip the pixelation too and show the
// raw ramp, not a flat block.
TEST_P(CanvasDrawingTest, EraserAfterABlurShowsTheImageThroughThePixelation)
{
    const QImage image = redRamp(240, 160);
    open(image);
    store.add(A(A::Blur{QRectF(20, 20, 100, 40)}, Qt::transparent, 0));
    store.add(A(A::Eraser{{QPointF(75, 0), QPointF(75, 100)}}, Qt::transparent, 4));

    const QImage painted = renderCanvas(*canvas);
    EXPECT_TRUE(near(at(painted, 75, 40), image.pixelColor(75, 40), 6)) << "the image under the eraser";
    // Elsewhere the block 30…40 is one colour although the image beneath rises by 10.
    EXPECT_TRUE(near(at(painted, 32, 40), at(painted, 37, 40), 1));
    // The probes are 5 units apart at 2 red per unit, so the image beneath them differs by 10;
    // matching painted colours can only come from pixelation.
    EXPECT_GE(image.pixelColor(37, 40).red() - image.pixelColor(32, 40).red(), 10);
}

// A 10-unit grid from the left edge would split the first area at x = 30 and the second at 70 and
// 80; the probes show neither happens, so the area's width decides how many columns it gets.
TEST_P(CanvasDrawingTest, PixelatesInBlocksOfTenUnits)
{
    open(redRamp(240, 160));
    store.add(A(A::Blur{QRectF(20, 20, 15, 30)}, Qt::transparent, 0)); // one column
    store.add(A(A::Blur{QRectF(60, 20, 25, 30)}, Qt::transparent, 0)); // two columns

    const QImage painted = renderCanvas(*canvas);
    EXPECT_TRUE(near(at(painted, 23, 30), at(painted, 32, 30), 1)) << "15 wide is one column";
    EXPECT_TRUE(near(at(painted, 62, 30), at(painted, 70, 30), 1));
    EXPECT_TRUE(near(at(painted, 75, 30), at(painted, 83, 30), 1));
    // The two columns of the 25-wide area must meet somewhere between x = 70 and 75.
    EXPECT_FALSE(near(at(painted, 70, 30), at(painted, 75, 30), 8)) << "25 wide is two columns";
}

TEST_P(CanvasDrawingTest, ShapeInProgressIsDrawnAsItWillBeMade)
{
    open(solidImage(240, 160));
    // No colour is set, so the outline is expected in red.
    canvas->setCurrentTool(MarkupTool::rectangle);
    canvas->setCurrentLineWidth(8);
    drag(QPointF(40, 40), {QPointF(120, 100)}, false);
    const QImage painted = renderCanvas(*canvas);
    // (40, 70) lies on the left edge, x = 40, of the dragged span (40, 40) to (120, 100).
    EXPECT_TRUE(near(at(painted, 40, 70), EditorPalette::red()));
    EXPECT_TRUE(near(at(painted, 80, 70), kGrey));
    // The drag was never released, so nothing has been committed to the store.
    EXPECT_TRUE(store.annotations().isEmpty());
}

TEST_P(CanvasDrawingTest, CropVeilDimsAroundTheDragAndFramesIt)
{
    open(solidImage(240, 160));
    canvas->setCurrentTool(MarkupTool::crop);
    drag(QPointF(50, 50), {QPointF(150, 120)}, false);
    QImage painted = renderCanvas(*canvas);
    // Half of kGrey in each channel.
    const QColor dimmed(64, 64, 64);
    EXPECT_TRUE(near(at(painted, 20, 20), dimmed)) << "above";
    EXPECT_TRUE(near(at(painted, 100, 140), dimmed)) << "below";
    EXPECT_TRUE(near(at(painted, 20, 80), dimmed)) << "left";
    EXPECT_TRUE(near(at(painted, 200, 80), dimmed)) << "right";
    EXPECT_TRUE(near(at(painted, 100, 80), kGrey)) << "inside";
    // (50, 85) sits on the frame's left edge at x = 50.
    EXPECT_GT(at(painted, 50, 85).red(), 180) << "white frame";

    // Dragged out beyond the image, the frame goes along and only what is outside it is dimmed.
    sendMouse(canvas.get(), QEvent::MouseMove, QPointF(300, 200) * zoom, Qt::LeftButton);
    painted = renderCanvas(*canvas);
    EXPECT_TRUE(near(at(painted, 100, 80), kGrey));
    EXPECT_TRUE(near(at(painted, 20, 80), dimmed));

    // A drag that does not meet the image at all dims all of it.
    sendMouse(canvas.get(), QEvent::MouseButtonRelease, QPointF(300, 200) * zoom, Qt::NoButton);
    // From (300, 200) to (400, 300) lies wholly outside the image.
    drag(QPointF(300, 200), {QPointF(400, 300)}, false);
    painted = renderCanvas(*canvas);
    EXPECT_TRUE(near(at(painted, 100, 80), dimmed));
    // (239, 159) is the image's last unit, so the veil reaches the far corner.
    EXPECT_TRUE(near(at(painted, 239, 159), dimmed));
}

TEST_P(CanvasDrawingTest, SelectionShowsItsMarqueeAndAnArrowItsHandle)
{
    open(solidImage(240, 160));
    store.add(A(A::Rectangle{QRectF(40, 40, 80, 40)}, EditorPalette::red(), 4));
    store.add(A(A::Arrow{QPointF(140, 120), QPointF(171, 120)}, EditorPalette::green(), 4));
    canvas->setCurrentTool(MarkupTool::select);

    // (40, 60) is on the rectangle's left edge, which the select tool picks.
    click(QPointF(40, 60));
    QImage painted = renderCanvas(*canvas);
    // The bounding rectangle (36, 36, 88, 48) grown by 4: a dashed left edge at x = 32.
    int marked = 0;
    // 104 half-unit samples from 34 to 86: more than 10 bluish ones shows a marquee edge, fewer
    // than 100 shows it is broken into dashes.
    for (double y = 34; y < 86; y += 0.5) {
        marked += bluish(at(painted, 32, y));
    }
    EXPECT_GT(marked, 10);
    EXPECT_LT(marked, 100) << "dashed, not solid";
    EXPECT_FALSE(bluish(at(painted, 32, 20)));

    // An arrow of 31 units has its handle 4 + 12 units from its middle.
    click(QPointF(155, 120));
    painted = renderCanvas(*canvas);
    const QPointF handle(155.5, 136);
    EXPECT_TRUE(near(at(painted, handle.x(), handle.y()), QColor(255, 255, 255), 8));
    // Radius max(6 / zoom, 4), outlined max(1.5 / zoom, 1) wide: at zoom 2 the radius is 4, not 3.
    const double radius = std::max(6 / zoom, 4.0);
    const double outline = std::max(1.5 / zoom, 1.0);
    // Just inside the outline's inner edge the fill is still white; the wide tolerance allows for
    // antialiasing there.
    EXPECT_TRUE(near(at(painted, handle.x() + radius - outline / 2 - 1 / zoom, handle.y()),
                     QColor(255, 255, 255), 32));
    // 1.5 units past the outline's outer edge: at zoom 1 that is 6 + 0.75 + 1.5 = 8.25 units from
    // the centre, back on plain grey.
    EXPECT_TRUE(near(at(painted, handle.x() + radius + outline / 2 + 1.5, handle.y()), kGrey, 8));

    // The rectangle has no handle; nor does the arrow under another tool.
    canvas->setCurrentTool(MarkupTool::pen);
    painted = renderCanvas(*canvas);
    EXPECT_TRUE(near(at(painted, handle.x(), handle.y()), kGrey));
}

TEST_P(CanvasDrawingTest, TextBubbleFollowsItsOpacity)
{
    open(solidImage(240, 160));
    A hidden(A::Text{QPointF(20, 20), QStringLiteral("No bubble"), 24}, EditorPalette::black(), 0);
    // Opacity 0 keeps the text but drops its bubble.
    hidden.bubbleOpacity = 0;
    store.add(hidden);
    store.add(A(A::Text{QPointF(20, 70), QStringLiteral("Black"), 24}, EditorPalette::black(), 0));
    store.add(A(A::Text{QPointF(20, 120), QStringLiteral("White"), 24}, EditorPalette::white(), 0));

    const QImage painted = renderCanvas(*canvas);
    // Bubbles reach 8 units left of the text point (see bubbleRect below), so x = 15 is inside a
    // bubble if there is one.
    EXPECT_TRUE(near(at(painted, 15, 30), kGrey)) << "opacity 0: no bubble";
    // 128 + 0.82 × (255 − 128) ≈ 232 per channel.
    EXPECT_TRUE(near(at(painted, 15, 80), QColor(232, 232, 232))) << "white at 0.82 behind black";
    // 128 × (1 − 0.46) ≈ 69 per channel.
    EXPECT_TRUE(near(at(painted, 15, 130), QColor(69, 69, 69))) << "black at 0.46 behind white";
}

TEST_P(CanvasDrawingTest, LiveEraserShowsFromItsSecondPoint)
{
    open(solidImage(240, 160));
    store.add(A(A::Pen{{QPointF(20, 40), QPointF(200, 40)}}, EditorPalette::yellow(), 8));
    canvas->setCurrentTool(MarkupTool::eraser);
    // A press alone gives the eraser one point.
    drag(QPointF(100, 40), {}, false);
    EXPECT_TRUE(near(at(renderCanvas(*canvas), 100, 40), EditorPalette::yellow())) << "one point";
    // The second point, 4 units lower, still covers (100, 40) at width 4.
    sendMouse(canvas.get(), QEvent::MouseMove, QPointF(100, 44) * zoom, Qt::LeftButton);
    EXPECT_TRUE(near(at(renderCanvas(*canvas), 100, 40), kGrey)) << "two points";
}

INSTANTIATE_TEST_SUITE_P(Zooms, CanvasDrawingTest, testing::Values(0.5, 1.0, 2.0), [](const auto& row) {
    // Test names may not hold a decimal point, so zooms 0.5, 1 and 2 are named Zoom5, Zoom10 and
    // Zoom20.
    return "Zoom" + std::to_string(static_cast<int>(row.param * 10));
});

// ---------------------------------------------------------------------------------------------

TEST(CanvasSizingTest, ANewCanvasStartsAtThePixelSizeWithItsDefaults)
{
    AnnotationStore store;
    CanvasView canvas(solidImage(200, 100), store);
    // The zoom already reads 0.5, yet the widget keeps the image's pixel size until applySizing is
    // called.
    EXPECT_EQ(canvas.size(), QSize(200, 100));
    EXPECT_EQ(canvas.imagePoint(QPointF(30, 40)), QPointF(30, 40));
    EXPECT_EQ(canvas.currentTool(), MarkupTool::pen);
    EXPECT_EQ(canvas.currentColor(), EditorPalette::defaultColor());
    EXPECT_EQ(canvas.currentLineWidth(), 4);
    EXPECT_EQ(canvas.currentFontSize(), 24);
    EXPECT_EQ(canvas.zoomLevel(), 0.5);
    EXPECT_FALSE(canvas.currentBubbleOpacity().has_value());
    EXPECT_FALSE(canvas.currentBubbleColor().has_value());

    canvas.applySizing();
    EXPECT_EQ(canvas.size(), QSize(100, 50));
    // A new base image resizes the canvas at once: 300 × 40 at 0.5 gives 150 × 20 with no further
    // applySizing call.
    canvas.updateBaseImage(solidImage(300, 40));
    EXPECT_EQ(canvas.size(), QSize(150, 20));
}

TEST(CanvasSizingTest, LayerFollowsThePixelRatioAndZoomUpToTwice)
{
    AnnotationStore store;
    CanvasView canvas(solidImage(40, 30), store);
    struct Row {
        double zoom;
        double unshown;
        double shown;
    };
    // Without a window the ratio is taken as 2; the offscreen screen's ratio is 1.
    for (const Row& row : {Row{0.5, 2, 1}, Row{1.5, 3, 1.5}, Row{3, 4, 2}}) {
        canvas.setZoomLevel(row.zoom);
        EXPECT_EQ(canvas.layerScale(), row.unshown) << row.zoom;
    }
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    for (const Row& row : {Row{0.5, 2, 1}, Row{1.5, 3, 1.5}, Row{3, 4, 2}}) {
        canvas.setZoomLevel(row.zoom);
        // Scaling by the widget's own ratio keeps the check valid on any screen.
        EXPECT_EQ(canvas.layerScale(), row.shown * canvas.devicePixelRatioF()) << row.zoom;
    }
}

TEST(CanvasSizingTest, BackgroundShowsThroughTransparentPixelsAndBesideTheImage)
{
    AnnotationStore store;
    // The left 20 columns are opaque red and the rest transparent.
    QImage image(41, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 20; ++x) {
            image.setPixelColor(x, y, QColor(200, 40, 40));
        }
    }
    const QColor dark(31, 31, 31);
    CanvasView canvas(image, store);
    canvas.setZoomLevel(2);
    QImage painted = renderCanvas(canvas);
    EXPECT_TRUE(near(painted.pixelColor(10, 10), QColor(200, 40, 40)));
    // At zoom 2, pixel 60 is image column 30, which is transparent, so the dark background shows.
    EXPECT_TRUE(near(painted.pixelColor(60, 10), dark, 1));

    // An opaque image of 41 at zoom 0.5 leaves its last half pixel column to the background.
    CanvasView opaque(image.convertToFormat(QImage::Format_RGB32), store);
    opaque.applySizing();
    // 41 × 0.5 = 20.5 is rounded up to 21, leaving half of pixel column 20 beyond the image.
    ASSERT_EQ(opaque.width(), 21);
    painted = renderCanvas(opaque);
    // Full alpha in that last column shows the background filled the uncovered half.
    EXPECT_EQ(painted.pixelColor(20, 5).alpha(), 255) << "every pixel painted";
}

TEST(CanvasSizingTest, MagnifiedPixelsAreHardAndReducedOnesSmoothed)
{
    AnnotationStore store;
    const QImage image = checkerboard(40, 30, 1, Qt::black, Qt::white);
    CanvasView canvas(image, store);
    canvas.setZoomLevel(2);
    QImage painted = renderCanvas(canvas);
    // At zoom 2 each unit covers a 2 × 2 block; both corners must equal the source exactly, with
    // no blending across cells.
    for (const QPoint unit : {QPoint(0, 0), QPoint(1, 0), QPoint(7, 3)}) {
        const QColor expected = image.pixelColor(unit);
        EXPECT_EQ(painted.pixelColor(unit * 2), expected);
        EXPECT_EQ(painted.pixelColor(unit * 2 + QPoint(1, 1)), expected);
    }
    canvas.setZoomLevel(0.5);
    painted = renderCanvas(canvas);
    // At 0.5 each pixel covers two black and two white units, so smoothing lands near mid-grey.
    EXPECT_TRUE(near(painted.pixelColor(5, 5), QColor(128, 128, 128), 30));
}

TEST(CanvasGeometryTest, BubbleOfAnEmptyTextHasRoomForTheCaret)
{
    const QRectF bubble = CanvasView::bubbleRect(QString(), 16, QPointF(100, 50));
    const QFontMetricsF metrics(Annotation::textFont(16));
    // At size 16 the empty bubble is 28 wide, while at 72 below it is 0.6 × 72 + 16 = 59.2.
    EXPECT_EQ(bubble.width(), 28);
    // The bubble starts 8 units left of and 4 above the text point, the same padding that adds 16
    // to width and 8 to height below.
    EXPECT_EQ(bubble.topLeft(), QPointF(92, 46));
    EXPECT_DOUBLE_EQ(bubble.height(), metrics.ascent() + metrics.descent() + metrics.leading() + 8);
    EXPECT_EQ(CanvasView::bubbleRect(QString(), 72, QPointF()).width(), 72 * 0.6 + 16);

    const QSizeF text = Annotation::textSize(QStringLiteral("Two\nlines"), 24);
    // From (10, 10) the same 8 and 4 padding gives the corner (2, 6).
    EXPECT_EQ(CanvasView::bubbleRect(QStringLiteral("Two\nlines"), 24, QPointF(10, 10)),
              QRectF(2, 6, text.width() + 16, text.height() + 8));
}

TEST(CanvasGeometryTest, ArrowsLongerThanThirtyUnitsHaveAHandle)
{
    const auto arrow = [](QPointF from, QPointF to, double width) {
        return Annotation(Annotation::Arrow{from, to}, EditorPalette::red(), width);
    };
    // Exactly 30 units gets no handle; the length must exceed 30.
    EXPECT_FALSE(CanvasView::arrowThicknessHandle(arrow(QPointF(0, 0), QPointF(30, 0), 4)));
    const auto handle = CanvasView::arrowThicknessHandle(arrow(QPointF(0, 0), QPointF(31, 0), 4));
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->midpoint, QPointF(15.5, 0));
    EXPECT_EQ(handle->perpendicular, QPointF(0, 1));
    // The handle sits width + 12 = 16 units along the perpendicular from the midpoint.
    EXPECT_EQ(handle->position, QPointF(15.5, 16));

    const auto diagonal = CanvasView::arrowThicknessHandle(arrow(QPointF(0, 0), QPointF(30, 40), 8));
    ASSERT_TRUE(diagonal);
    // Direction (30, 40) / 50 = (0.6, 0.8), perpendicular (−0.8, 0.6), offset 8 + 12 = 20 from the
    // midpoint (15, 20).
    EXPECT_NEAR(diagonal->position.x(), 15 - 0.8 * 20, 1e-9);
    EXPECT_NEAR(diagonal->position.y(), 20 + 0.6 * 20, 1e-9);
    EXPECT_FALSE(CanvasView::arrowThicknessHandle(
        Annotation(Annotation::Rectangle{QRectF(0, 0, 100, 100)}, EditorPalette::red(), 4)));
}

TEST(CanvasGeometryTest, DragRectangleIsTheSpanEitherWay)
{
    // The corners are put in order whichever way the drag went: (50, 40) to (20, 70) gives left
    // 20, top 40, 30 × 30.
    EXPECT_EQ(CanvasView::rectFromDrag(QPointF(50, 40), QPointF(20, 70)), QRectF(20, 40, 30, 30));
    // A drag that never moves yields an empty rectangle at the press point.
    EXPECT_EQ(CanvasView::rectFromDrag(QPointF(5, 5), QPointF(5, 5)), QRectF(5, 5, 0, 0));
}

// A kept annotation layer must look exactly like a fresh one.
TEST(CanvasLayerTest, KeptLayerPaintsWhatAFreshCanvasPaints)
{
    const QImage image = redRamp(120, 80);
    const A pen(A::Pen{{QPointF(10, 30), QPointF(110, 30)}}, EditorPalette::yellow(), 6);
    const QList<QPointF> erased{QPointF(50, 5), QPointF(55, 40), QPointF(60, 70)};

    // Erasing in progress on the kept layer, against the same eraser made and drawn afresh.
    AnnotationStore live;
    live.add(pen);
    CanvasView erasing(image, live);
    erasing.setZoomLevel(1.5);
    // Painting once first makes the canvas hold its annotation layer before the eraser starts
    // changing it.
    renderCanvas(erasing);
    erasing.setCurrentTool(MarkupTool::eraser);
    sendMouse(&erasing, QEvent::MouseButtonPress, erased[0] * 1.5, Qt::LeftButton);
    sendMouse(&erasing, QEvent::MouseMove, erased[1] * 1.5, Qt::LeftButton);
    // Not released: the eraser is still in progress when compared.
    sendMouse(&erasing, QEvent::MouseMove, erased[2] * 1.5, Qt::LeftButton);

    AnnotationStore made;
    made.add(pen);
    // Width 4 matches the canvas's default line width, which the live eraser was drawn with.
    made.add(A(A::Eraser{erased}, Qt::transparent, 4));
    CanvasView fresh(image, made);
    fresh.setZoomLevel(1.5);
    EXPECT_EQ(renderCanvas(erasing), renderCanvas(fresh));

    // Undo, redo and a new image each make the layer anew.
    sendMouse(&erasing, QEvent::MouseButtonRelease, erased[2] * 1.5, Qt::NoButton);
    live.undo();
    AnnotationStore onlyPen;
    onlyPen.add(pen);
    CanvasView penOnly(image, onlyPen);
    penOnly.setZoomLevel(1.5);
    EXPECT_EQ(renderCanvas(erasing), renderCanvas(penOnly));
    live.redo();
    EXPECT_EQ(renderCanvas(erasing), renderCanvas(fresh));

    const QImage other = solidImage(120, 80, QColor(10, 200, 30));
    // The blur is added and painted on the old image, so the layer is held when the base image
    // changes under it.
    live.add(A(A::Blur{QRectF(0, 0, 40, 40)}, Qt::transparent, 0));
    renderCanvas(erasing);
    erasing.updateBaseImage(other);
    // made now holds pen, eraser and blur, the same as live after the redo.
    made.add(A(A::Blur{QRectF(0, 0, 40, 40)}, Qt::transparent, 0));
    CanvasView freshOther(other, made);
    freshOther.setZoomLevel(1.5);
    EXPECT_EQ(renderCanvas(erasing), renderCanvas(freshOther));
}

} // namespace

namespace {

// The same annotations in a canvas of their own, painted from nothing, with the annotation at
// selectAt selected.
QImage freshPaint(const QImage& image, const QList<Annotation>& annotations, double zoom, QPointF selectAt)
{
    AnnotationStore store;
    for (const Annotation& annotation : annotations) {
        store.add(annotation);
    }
    CanvasView canvas(image, store);
    canvas.setZoomLevel(zoom);
    // Pressing and releasing with the select tool selects the annotation at selectAt, so the fresh
    // paint shows the same marquee as the canvas under test.
    canvas.setCurrentTool(MarkupTool::select);
    sendMouse(&canvas, QEvent::MouseButtonPress, selectAt * zoom, Qt::LeftButton);
    sendMouse(&canvas, QEvent::MouseButtonRelease, selectAt * zoom, Qt::NoButton);
    return renderCanvas(canvas);
}

// Moving an annotation keeps what lies beneath it aside; what lies above, an eraser included, is
// drawn again over it.
TEST(CanvasLayerTest, MovingAnAnnotationPaintsWhatAFreshCanvasPaints)
{
    // From bottom to top: pen, blur, rectangle, then eraser and text above the rectangle.
    const QImage image = redRamp(160, 120);
    AnnotationStore store;
    store.add(A(A::Pen{{QPointF(10, 60), QPointF(150, 60)}}, EditorPalette::yellow(), 6));
    store.add(A(A::Blur{QRectF(20, 20, 50, 40)}, Qt::transparent, 0));
    store.add(A(A::Rectangle{QRectF(40, 30, 60, 50)}, EditorPalette::blue(), 4));
    store.add(A(A::Eraser{{QPointF(80, 0), QPointF(80, 120)}}, Qt::transparent, 4));
    store.add(A(A::Text{QPointF(90, 70), QStringLiteral("Top"), 16}, EditorPalette::white(), 0));
    CanvasView canvas(image, store);
    canvas.setZoomLevel(1.5);
    canvas.setCurrentTool(MarkupTool::select);
    // The rectangle's left edge, clear of everything above it.
    auto rectangleEdge = [&] {
        // Read from the store on every call, so the point follows the rectangle as it moves.
        const QRectF rect = std::get<A::Rectangle>(store.annotations()[2].kind).rect;
        return QPointF(rect.left(), rect.center().y());
    };
    // Builds the reference from the store's current annotations every time it is called.
    auto fresh = [&] { return freshPaint(image, store.annotations(), 1.5, rectangleEdge()); };

    sendMouse(&canvas, QEvent::MouseButtonPress, rectangleEdge() * 1.5, Qt::LeftButton);
    // Index 2 is the rectangle.
    ASSERT_EQ(canvas.selectedAnnotationID(), store.annotations()[2].id());
    for (const QPointF& to : {QPointF(45, 58), QPointF(60, 40), QPointF(30, 70)}) {
        sendMouse(&canvas, QEvent::MouseMove, to * 1.5, Qt::LeftButton);
        EXPECT_TRUE(renderCanvas(canvas) == fresh()) << to.x() << ", " << to.y();
    }

    // Something else changing in the middle of the move draws everything anew.
    store.replace(store.annotations()[0].id(), A(A::Pen{{QPointF(10, 90), QPointF(150, 20)}}, Qt::green, 6),
                  false);
    EXPECT_TRUE(renderCanvas(canvas) == fresh());
    sendMouse(&canvas, QEvent::MouseMove, QPointF(50, 50) * 1.5, Qt::LeftButton);
    EXPECT_TRUE(renderCanvas(canvas) == fresh());
    sendMouse(&canvas, QEvent::MouseButtonRelease, QPointF(50, 50) * 1.5, Qt::NoButton);
    // Whatever undo changes, the canvas must still match a fresh paint of what the store then
    // holds.
    store.undo();
    EXPECT_TRUE(renderCanvas(canvas) == fresh());
}

// Records the area of each paint.
class PaintAreas : public QObject {
public:
    QList<QRect> areas;

protected:
    // Only records; returning false lets every paint event go on to the widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // The rectangle to repaint, in widget pixels.
            areas.append(static_cast<QPaintEvent*>(event)->rect());
        }
        return false;
    }
};

// A stroke being drawn repaints only around its newest piece; what the window then shows must be
// exactly what a whole repaint shows.
TEST(CanvasRepaintTest, StrokesRepaintAroundTheirNewPieceWithTheSamePixels)
{
    AnnotationStore store;
    const QImage image = redRamp(300, 200);
    store.add(A(A::Blur{QRectF(100, 50, 80, 60)}, Qt::transparent, 0));
    store.add(A(A::Text{QPointF(40, 120), QStringLiteral("Under"), 24}, EditorPalette::white(), 0));
    CanvasView canvas(image, store);
    canvas.setZoomLevel(0.75);
    canvas.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&canvas));
    PaintAreas paints;
    // Installed after the window is exposed, so its first full paints are not recorded.
    canvas.installEventFilter(&paints);

    const QList<QPointF> zigzag{QPointF(20, 20),   QPointF(140, 80), QPointF(60, 140), QPointF(150, 30),
                                QPointF(170, 170), QPointF(30, 60),  QPointF(250, 90)};
    for (const MarkupTool tool : {MarkupTool::pen, MarkupTool::highlighter}) {
        canvas.setCurrentTool(tool);
        canvas.setCurrentLineWidth(8);
        // Flushes repaints caused by the tool change before the record is cleared.
        QCoreApplication::processEvents();
        paints.areas.clear();
        sendMouse(&canvas, QEvent::MouseButtonPress, zigzag.first() * 0.75, Qt::LeftButton);
        for (const QPointF& point : zigzag.mid(1)) {
            sendMouse(&canvas, QEvent::MouseMove, point * 0.75, Qt::LeftButton);
            // Processing after each move delivers that move's repaint on its own.
            QCoreApplication::processEvents();
        }
        ASSERT_FALSE(paints.areas.isEmpty());
        // The widget is 225 × 150 at 0.75; the last repaint must cover less than half of that.
        EXPECT_LT(paints.areas.last().width() * paints.areas.last().height(),
                  canvas.width() * canvas.height() / 2);

        // grabWindow reads what the screen shows after the partial repaints, while grab() paints
        // the whole widget afresh; the two must agree pixel for pixel.
        const QImage shown =
            canvas.screen()->grabWindow(canvas.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage whole = canvas.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), whole.size());
        EXPECT_TRUE(shown == whole) << rawValue(tool).toStdString();
        sendMouse(&canvas, QEvent::MouseButtonRelease, zigzag.last() * 0.75, Qt::NoButton);
        QCoreApplication::processEvents();
    }
    // The blur and the text plus one committed stroke per tool.
    EXPECT_EQ(store.annotations().size(), 4);
}

} // namespace
