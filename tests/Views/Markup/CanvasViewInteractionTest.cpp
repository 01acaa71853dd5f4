// Pointer and keys on the canvas, driven through QTest: what each tool makes from a press, drag and
// release, with the store's undo depth and the host's callbacks; moving and restyling with the
// select tool; the tool letters, Escape and the delete keys; the scroll wheel.
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "support/CanvasProbe.h"
#include "support/MouseDrag.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

namespace {

using A = Annotation;

// Shared fixture for the pointer tests. At zoom 1 a widget pixel is one image unit, so each QPoint
// below is also an image coordinate. The store is declared before the canvas because the canvas is
// built from a reference to it, and members are built in declaration order.
class CanvasInteractionTest : public testing::Test {
protected:
    void SetUp() override
    {
        store.setBaselineImage(solidImage(400, 300));
        canvas.setZoomLevel(1);
        // Attached after the zoom is set, so the recorder holds only what the tests themselves
        // cause.
        callbacks.attach(canvas);
    }

    void press(QPoint at) { QTest::mousePress(&canvas, Qt::LeftButton, Qt::NoModifier, at); }
    void move(QPoint to) { QTest::mouseMove(&canvas, to); }
    void release(QPoint at) { QTest::mouseRelease(&canvas, Qt::LeftButton, Qt::NoModifier, at); }
    // One move between press and release, so a creating tool sees a single intermediate point and
    // a stroke gets two points.
    void drag(QPoint from, QPoint to)
    {
        press(from);
        move(to);
        release(to);
    }
    void click(QPoint at) { QTest::mouseClick(&canvas, Qt::LeftButton, Qt::NoModifier, at); }

    // Fractional image points need fractional widget positions.
    void dragThrough(QPointF from, std::initializer_list<QPointF> through)
    {
        sendMouse(&canvas, QEvent::MouseButtonPress, from, Qt::LeftButton);
        QPointF last = from;
        for (const QPointF& point : through) {
            sendMouse(&canvas, QEvent::MouseMove, point, Qt::LeftButton);
            last = point;
        }
        sendMouse(&canvas, QEvent::MouseButtonRelease, last, Qt::NoButton);
    }

    // Uses first(), so the store must hold at least one annotation before this is called.
    const A& only() const { return store.annotations().first(); }

    AnnotationStore store;
    CanvasView canvas{solidImage(400, 300), store};
    CanvasCallbacks callbacks;
};

// ---------------------------------------------------------------------------------------------
// Creating tools

struct Gesture {
    // Shown as the test's suffix by the name generator at the end of the instantiation.
    const char* name;
    MarkupTool tool;
    QPoint from;
    // For example {{53, 53}} after a press at {50, 50} gives one move and a release at 53,53,
    // while {} gives a plain click.
    QList<QPoint> moves; // the release is at the last one, or at from
    // Otherwise the expected index into the annotation's kind variant. The rows below use 0 for
    // arrow, 1 rectangle, 2 ellipse, 4 pen, 5 highlighter, 6 eraser and 7 blur.
    int kindIndex;       // -1: nothing made
    // Set only by the crop row that is large enough. The crop is reported to the host but no
    // annotation is stored.
    bool cropRequested = false;
};

class CanvasGestureTest : public CanvasInteractionTest, public testing::WithParamInterface<Gesture> {};

// Each row draws with green at width 8, so the checks at the end can tell which kinds keep the
// palette's colour and width.
TEST_P(CanvasGestureTest, MakesOneUndoableAnnotationOrNothing)
{
    const Gesture& row = GetParam();
    canvas.setCurrentTool(row.tool);
    canvas.setCurrentColor(EditorPalette::green());
    canvas.setCurrentLineWidth(8);
    press(row.from);
    for (const QPoint& point : row.moves) {
        move(point);
    }
    // A click has no moves, so the release falls back to the press point, giving a zero-size drag.
    const QPoint end = row.moves.isEmpty() ? row.from : row.moves.last();
    release(end);

    // Rejected gestures leave the store and its undo stack untouched. A crop still counts as one
    // added change, together with one crop request whose rect is the drag's rectFromDrag.
    if (row.kindIndex < 0) {
        EXPECT_TRUE(store.annotations().isEmpty());
        EXPECT_EQ(undoDepth(store), 0);
        EXPECT_EQ(callbacks.added, row.cropRequested ? 1 : 0);
        EXPECT_EQ(callbacks.crops.size(), row.cropRequested ? 1 : 0);
        if (row.cropRequested) {
            EXPECT_EQ(callbacks.crops.first(), CanvasView::rectFromDrag(row.from, end));
        }
        return;
    }
    ASSERT_EQ(store.annotations().size(), 1);
    EXPECT_EQ(int(only().kind.index()), row.kindIndex);
    EXPECT_EQ(undoDepth(store), 1);
    EXPECT_EQ(callbacks.added, 1);
    EXPECT_FALSE(only().bubbleOpacity.has_value());
    EXPECT_FALSE(canvas.selectedAnnotationID().has_value()) << "new annotations are not selected";

    // The same rectFromDrag the canvas is expected to use, so RectangleDraggedUpLeft (150,150 to
    // 100,90) is checked against that function's result and not against a hand-made rect.
    const QRectF span = CanvasView::rectFromDrag(row.from, end);
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, A::Rectangle> || std::is_same_v<K, A::Ellipse> ||
                          std::is_same_v<K, A::Blur>) {
                EXPECT_EQ(kind.rect, span);
            } else if constexpr (std::is_same_v<K, A::Arrow>) {
                EXPECT_EQ(kind.from, QPointF(row.from));
                EXPECT_EQ(kind.to, QPointF(end));
            } else if constexpr (std::is_same_v<K, A::Pen> || std::is_same_v<K, A::Highlighter> ||
                                 std::is_same_v<K, A::Eraser>) {
                // PenThreeMoves has three moves, so it must hold 4 points. The release, at the
                // last move's position, adds none.
                EXPECT_EQ(kind.points.size(), row.moves.size() + 1) << "press and every move, no release";
            }
        },
        only().kind);
    // Blur keeps neither the width nor the colour (0 and alpha 0). Eraser keeps the width but
    // stores a fully transparent colour. Every other kind keeps both.
    if (row.tool == MarkupTool::blur) {
        EXPECT_EQ(only().lineWidth, 0);
        EXPECT_EQ(only().color.alpha(), 0);
    } else if (row.tool == MarkupTool::eraser) {
        EXPECT_EQ(only().lineWidth, 8);
        EXPECT_EQ(only().color.alpha(), 0);
    } else {
        EXPECT_EQ(only().lineWidth, 8);
        EXPECT_EQ(only().color, EditorPalette::green());
    }
}

// The size rows mark the thresholds. Rectangle and ellipse need 3 units on each side (2 by 50 is
// dropped, 3 by 3 kept). Blur and crop need 5 (4 by 10 dropped, 5 by 5 kept). Freehand tools need
// at least one move. An arrow is kept even at zero length, and the text tool never makes an
// annotation from a drag.
INSTANTIATE_TEST_SUITE_P(
    Tools, CanvasGestureTest,
    testing::Values(
        Gesture{"RectangleTwoByFifty", MarkupTool::rectangle, {50, 50}, {{52, 100}}, -1},
        Gesture{"RectangleThreeByThree", MarkupTool::rectangle, {50, 50}, {{53, 53}}, 1},
        Gesture{"RectangleDraggedUpLeft", MarkupTool::rectangle, {150, 150}, {{100, 90}}, 1},
        Gesture{"EllipseTwoByFifty", MarkupTool::ellipse, {50, 50}, {{100, 52}}, -1},
        Gesture{"EllipseThreeByThree", MarkupTool::ellipse, {50, 50}, {{53, 53}}, 2},
        Gesture{"BlurFourByTen", MarkupTool::blur, {50, 50}, {{54, 60}}, -1},
        Gesture{"BlurFiveByFive", MarkupTool::blur, {50, 50}, {{55, 55}}, 7},
        Gesture{"CropFourByTen", MarkupTool::crop, {50, 50}, {{54, 60}}, -1},
        Gesture{"CropFiveByFiveRequestsAndAddsNothing", MarkupTool::crop, {50, 50}, {{55, 55}}, -1, true},
        Gesture{"PenClick", MarkupTool::pen, {50, 50}, {}, -1},
        Gesture{"PenOneMove", MarkupTool::pen, {50, 50}, {{60, 55}}, 4},
        Gesture{"PenThreeMoves", MarkupTool::pen, {50, 50}, {{60, 55}, {70, 50}, {80, 60}}, 4},
        Gesture{"HighlighterClick", MarkupTool::highlighter, {50, 50}, {}, -1},
        Gesture{"HighlighterOneMove", MarkupTool::highlighter, {50, 50}, {{90, 50}}, 5},
        Gesture{"EraserClick", MarkupTool::eraser, {50, 50}, {}, -1},
        Gesture{"EraserOneMove", MarkupTool::eraser, {50, 50}, {{90, 50}}, 6},
        Gesture{"ArrowClickIsZeroLength", MarkupTool::arrow, {50, 50}, {}, 0},
        Gesture{"ArrowDrag", MarkupTool::arrow, {50, 50}, {{200, 120}}, 0},
        Gesture{"TextDragMakesNothing", MarkupTool::text, {50, 50}, {{200, 120}}, -1}),
    [](const auto& row) { return std::string(row.param.name); });

// With no press there is no drag in progress, so the release alone must not create anything.
TEST_F(CanvasInteractionTest, ReleaseWithoutAPressMakesNothing)
{
    canvas.setCurrentTool(MarkupTool::rectangle);
    release(QPoint(80, 80));
    EXPECT_TRUE(store.annotations().isEmpty());
    EXPECT_EQ(callbacks.added, 0);
}

// The drag runs past the 400 by 300 image. Only the order of the two host calls is checked: the
// crop request comes first, then the change notice.
TEST_F(CanvasInteractionTest, CropAsksTheHostAndThenReportsTheChange)
{
    QStringList order;
    canvas.onCropRequested = [&](const QRectF&) { order << QStringLiteral("crop"); };
    canvas.onAnnotationAdded = [&] { order << QStringLiteral("added"); };
    canvas.setCurrentTool(MarkupTool::crop);
    drag(QPoint(10, 10), QPoint(500, 400));
    EXPECT_EQ(order, (QStringList{QStringLiteral("crop"), QStringLiteral("added")}));
}

// ---------------------------------------------------------------------------------------------
// Select tool

TEST_F(CanvasInteractionTest, SelectsTheTopmostHitAndClearsOnEmptySpace)
{
    // The stroke runs along y 60 through the rectangle's area, which spans x 50 to 110 and y 40 to
    // 80. So the click at 80,60 hits both, and the later-added rectangle is the topmost.
    store.add(A(A::Pen{{QPointF(20, 60), QPointF(200, 60)}}, EditorPalette::red(), 4));
    store.add(A(A::Rectangle{QRectF(50, 40, 60, 40)}, EditorPalette::blue(), 4));
    const QUuid rectangle = store.annotations().last().id();
    canvas.setCurrentTool(MarkupTool::select);

    click(QPoint(80, 60)); // on both
    EXPECT_EQ(canvas.selectedAnnotationID(), rectangle);
    // The first empty click clears the selection and reports nullopt. The second finds nothing
    // selected, so it reports nothing.
    click(QPoint(300, 200));
    EXPECT_FALSE(canvas.selectedAnnotationID().has_value());
    click(QPoint(300, 220));
    ASSERT_EQ(callbacks.selections.size(), 2) << "a second empty click tells nothing";
    EXPECT_EQ(callbacks.selections[0], rectangle);
    EXPECT_FALSE(callbacks.selections[1].has_value());
    EXPECT_EQ(callbacks.added, 0);
}

// Depth 1 after setup is the store.add itself, so every later step is counted from there.
TEST_F(CanvasInteractionTest, AMoveIsOneStepPastADeadZoneOfHalfAUnit)
{
    store.add(A(A::Rectangle{QRectF(50, 40, 60, 40)}, EditorPalette::blue(), 4));
    canvas.setCurrentTool(MarkupTool::select);
    const QRectF original(50, 40, 60, 40);
    auto rect = [&] { return std::get<A::Rectangle>(only().kind).rect; };

    // 0.4 units on each axis stays inside the half-unit dead zone: no change, no undo step, no
    // notice.
    dragThrough(QPointF(80, 60), {QPointF(80.4, 60.4)});
    EXPECT_EQ(rect(), original);
    EXPECT_EQ(undoDepth(store), 1);
    EXPECT_EQ(callbacks.added, 0);

    // The first move (0.6) leaves the dead zone. The offset is measured from the press, so ending
    // on the press point restores the rect exactly, yet the move still counts as one undo step and
    // one notice.
    dragThrough(QPointF(80, 60), {QPointF(80.6, 60), QPointF(90, 75), QPointF(80, 60)});
    EXPECT_EQ(rect(), original) << "placed relative to the press, so back is back";
    EXPECT_EQ(undoDepth(store), 2);
    EXPECT_EQ(callbacks.added, 1);

    // The press at 80,60 is inside the rectangle, so dragging to 130,100 moves it by 50 by 40.
    drag(QPoint(80, 60), QPoint(130, 100));
    EXPECT_EQ(rect(), original.translated(50, 40));
    EXPECT_EQ(undoDepth(store), 3);
    // One undo reverts the whole drag, and the selection stays on the same annotation.
    store.undo();
    EXPECT_EQ(rect(), original) << "the whole move undoes as one";
    EXPECT_EQ(only().id(), canvas.selectedAnnotationID());
}

// The click at the arrow's middle selects it, which shows the thickness handle.
TEST_F(CanvasInteractionTest, ThicknessHandleWidensWithinTwoToFortyEightAsOneStep)
{
    store.add(A(A::Arrow{QPointF(50, 100), QPointF(150, 100)}, EditorPalette::red(), 4));
    canvas.setCurrentTool(MarkupTool::select);
    click(QPoint(100, 100));
    // Handle offset worked out as width 4 plus 12 below the midpoint 100,100, so it lands at
    // 100,116.
    const QPointF handle(100, 116); // 4 + 12 below the middle
    auto width = [&] { return only().lineWidth; };

    // Half a unit stays inside the dead zone, so the width stays 4 and nothing is recorded.
    dragThrough(handle, {handle + QPointF(0, 0.5)});
    EXPECT_EQ(width(), 4);
    EXPECT_EQ(undoDepth(store), 1);
    EXPECT_EQ(callbacks.added, 0);

    // Only the last position counts, and 200 units out clamps the width to the upper bound of 48.
    dragThrough(handle, {handle + QPointF(0, 10), handle + QPointF(0, 200)});
    EXPECT_EQ(width(), 48) << "dragged far out";
    EXPECT_EQ(undoDepth(store), 2);
    EXPECT_EQ(callbacks.added, 1);

    // The handle now sits 48 + 12 below the middle; across the arrow it stops at 2.
    dragThrough(QPointF(100, 160), {QPointF(100, 0)});
    // Dragging up to y 0 crosses the arrow, and the width clamps to the lower bound of 2.
    EXPECT_EQ(width(), 2);
    EXPECT_EQ(undoDepth(store), 3);
    // The one selection report is the initial click. Thickness drags add none, and the arrow's
    // geometry below stays unchanged.
    EXPECT_EQ(callbacks.selections.size(), 1) << "a thickness drag keeps the selection";
    const A::Arrow geometry = std::get<A::Arrow>(only().kind);
    EXPECT_EQ(geometry.from, QPointF(50, 100));
    EXPECT_EQ(geometry.to, QPointF(150, 100));
}

// At zoom 0.5, 12 screen pixels are 24 units, so 23.5 starts a drag and 25 does not. At zoom 2, 12
// pixels are only 6 units, but the 10-unit floor applies, so 9.5 starts and 11 does not. The reach
// is the larger of the two.
TEST_F(CanvasInteractionTest, HandleAnswersWithinTwelveScreenPixelsOrTenUnits)
{
    store.add(A(A::Arrow{QPointF(50, 100), QPointF(250, 100)}, EditorPalette::red(), 4));
    canvas.setCurrentTool(MarkupTool::select);
    click(QPoint(150, 100));
    const QPointF handle(150, 116);
    struct Row {
        double zoom;
        double distance; // image units straight out from the handle
        bool starts;
    };
    for (const Row& row : {Row{0.5, 23.5, true}, Row{0.5, 25, false}, Row{2, 9.5, true}, Row{2, 11, false}}) {
        canvas.setZoomLevel(row.zoom);
        const double before = only().lineWidth;
        const QPointF from = handle + QPointF(0, row.distance);
        // Image units are multiplied by the zoom to get widget positions. Each drag goes 3 units
        // further out from where it starts.
        dragThrough(from * row.zoom, {(from + QPointF(0, 3)) * row.zoom});
        EXPECT_EQ(only().lineWidth != before, row.starts) << row.zoom << " at " << row.distance;
        if (row.starts) {
            // Undoing restores width 4, so the handle is back at 150,116 for the next row.
            store.undo();
        }
        // Re-select the arrow for the next row: a miss cleared it.
        canvas.setZoomLevel(1);
        click(QPoint(150, 100));
    }
}

// ---------------------------------------------------------------------------------------------
// Wheel

TEST(CanvasWheelTest, ScrollsTheAreaExceptDuringACreatingDrag)
{
    AnnotationStore store;
    // 1200 by 1200 at zoom 1 inside a 300 by 300 area, so the vertical scroll bar has room to move
    // down from 0.
    QImage image(1200, 1200, QImage::Format_RGB32);
    image.fill(Qt::gray);
    QScrollArea area;
    // Ownership passes to the area through setWidget, so this is not deleted here.
    auto* canvas = new CanvasView(image, store);
    canvas->setZoomLevel(1);
    area.setWidget(canvas);
    area.resize(300, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    // Added after the area is shown. The later select press at 22,60 falls inside this rect (x 20
    // to 100).
    store.add(A(A::Rectangle{QRectF(20, 20, 80, 80)}, Qt::red, 4));

    auto wheel = [&] {
        const QPointF at(60, 60);
        // An angle delta of -120 on y is one notch toward the bottom, which raises the scroll
        // bar's value when the area scrolls.
        QWheelEvent event(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::LeftButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As from the window system: only then does an ignored wheel go on to the scroll area.
        QSpontaneKeyEvent::setSpontaneous(&event);
        // Delivered through notify on the canvas, so the area sees the event only if the canvas
        // leaves it unaccepted.
        qApp->notify(canvas, &event);
        return area.verticalScrollBar()->value();
    };

    canvas->setCurrentTool(MarkupTool::rectangle);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    QTest::mouseMove(canvas, QPoint(60, 60));
    // The bar stays at 0, so during a creating drag the wheel never reaches the area.
    EXPECT_EQ(wheel(), 0) << "ignored while a rectangle is dragged out";
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));

    canvas->setCurrentTool(MarkupTool::select);
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(22, 60));
    QTest::mouseMove(canvas, QPoint(30, 60));
    // Dragging the rectangle with the select tool does not hold back the wheel, so the area
    // scrolls.
    EXPECT_GT(wheel(), 0) << "a move with the select tool scrolls";
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(30, 60));
}

// ---------------------------------------------------------------------------------------------
// Keys

// Records the keys the canvas passes on, leaving out the modifier keys' own presses.
class KeyCatcher : public QWidget {
public:
    // Key codes in arrival order. The tests clear this list before each key they check.
    QList<int> passed;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        const int key = event->key();
        if (key != Qt::Key_Shift && key != Qt::Key_Control && key != Qt::Key_Alt && key != Qt::Key_Meta) {
            passed.append(key);
        }
    }
};

// The canvas is a child of the catcher, so keys the canvas does not accept reach the catcher. The
// catcher deletes the canvas on destruction, and the store, declared earlier, is destroyed after
// it.
class CanvasKeyTest : public testing::Test {
protected:
    void SetUp() override
    {
        store.setBaselineImage(image);
        canvas = new CanvasView(image, store, &parent);
        canvas->setZoomLevel(1);
        callbacks.attach(*canvas);
    }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(canvas, k, modifiers);
    }

    QImage image = solidImage(300, 200);
    AnnotationStore store;
    KeyCatcher parent;
    CanvasView* canvas = nullptr;
    CanvasCallbacks callbacks;
};

TEST_F(CanvasKeyTest, LettersChooseToolsWithShiftButNotWithCommandKeys)
{
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        std::optional<MarkupTool> tool;
    };
    const Row rows[] = {
        {Qt::Key_V, Qt::NoModifier, MarkupTool::select},
        {Qt::Key_P, Qt::NoModifier, MarkupTool::pen},
        {Qt::Key_H, Qt::NoModifier, MarkupTool::highlighter},
        {Qt::Key_E, Qt::NoModifier, MarkupTool::eraser},
        {Qt::Key_A, Qt::NoModifier, MarkupTool::arrow},
        {Qt::Key_R, Qt::NoModifier, MarkupTool::rectangle},
        {Qt::Key_O, Qt::NoModifier, MarkupTool::ellipse},
        {Qt::Key_T, Qt::NoModifier, MarkupTool::text},
        {Qt::Key_B, Qt::NoModifier, MarkupTool::blur},
        {Qt::Key_C, Qt::NoModifier, MarkupTool::crop},
        {Qt::Key_R, Qt::ShiftModifier, MarkupTool::rectangle},
        {Qt::Key_R, Qt::ControlModifier, std::nullopt},
        {Qt::Key_R, Qt::AltModifier, std::nullopt},
        {Qt::Key_R, Qt::MetaModifier, std::nullopt},
        {Qt::Key_X, Qt::NoModifier, std::nullopt},
        {Qt::Key_1, Qt::NoModifier, std::nullopt},
    };
    for (const Row& row : rows) {
        // Each row starts on pen, so a row that chooses nothing can be checked as leaving pen in
        // place. The row that chooses pen starts from select instead.
        canvas->setCurrentTool(MarkupTool::pen);
        if (row.tool == MarkupTool::pen) {
            canvas->setCurrentTool(MarkupTool::select);
        }
        callbacks.tools.clear();
        parent.passed.clear();
        key(row.key, row.modifiers);
        // A readable key label such as Ctrl+R for the failure messages.
        const std::string what = QKeySequence(row.key | row.modifiers).toString().toStdString();
        if (row.tool) {
            EXPECT_EQ(canvas->currentTool(), *row.tool) << what;
            EXPECT_EQ(callbacks.tools, QList<MarkupTool>{*row.tool}) << what;
            EXPECT_TRUE(parent.passed.isEmpty()) << what;
        } else {
            EXPECT_EQ(canvas->currentTool(), MarkupTool::pen) << what;
            EXPECT_TRUE(callbacks.tools.isEmpty()) << what;
            // Unused letters, digits and command combinations are neither taken as tool choices
            // nor consumed.
            EXPECT_EQ(parent.passed, QList<int>{row.key}) << what << " is passed on";
        }
    }
}

TEST_F(CanvasKeyTest, ALetterForTheChosenToolStillTellsThePalette)
{
    // No tool is set before the P press, yet the callback still reports pen.
    key(Qt::Key_P);
    EXPECT_EQ(callbacks.tools, QList<MarkupTool>{MarkupTool::pen});
}

TEST_F(CanvasKeyTest, DeleteKeysRemoveOnlyASelectionOfTheSelectTool)
{
    store.add(A(A::Rectangle{QRectF(20, 20, 60, 40)}, Qt::red, 4));
    // Both keys run the same three cases. With pen the key is passed on. With select and nothing
    // selected nothing is removed. With select and a selection the annotation is removed and the
    // key is consumed.
    for (const Qt::Key deleteKey : {Qt::Key_Backspace, Qt::Key_Delete}) {
        canvas->setCurrentTool(MarkupTool::pen);
        parent.passed.clear();
        key(deleteKey);
        EXPECT_EQ(store.annotations().size(), 1) << "pen tool";
        EXPECT_EQ(parent.passed, QList<int>{deleteKey});

        canvas->setCurrentTool(MarkupTool::select);
        key(deleteKey);
        EXPECT_EQ(store.annotations().size(), 1) << "nothing selected";

        // 20,40 is on the rectangle's left edge (x 20, y 20 to 60), enough to select it.
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
        ASSERT_TRUE(canvas->selectedAnnotationID().has_value());
        const int added = callbacks.added;
        parent.passed.clear();
        key(deleteKey);
        EXPECT_TRUE(store.annotations().isEmpty());
        EXPECT_FALSE(canvas->selectedAnnotationID().has_value());
        EXPECT_EQ(callbacks.selections.last(), std::nullopt);
        // A deletion is reported through the same added-change callback as a creation.
        EXPECT_EQ(callbacks.added, added + 1);
        EXPECT_TRUE(parent.passed.isEmpty());
        // The undo brings the rectangle back, so the second key starts from the same store.
        store.undo();
    }
    // One step for the add remains. Each deletion pushed one step, and each of those was undone.
    EXPECT_EQ(undoDepth(store), 1) << "each deletion was one step, now undone";
}

TEST_F(CanvasKeyTest, EscapeClearsTheSelectionFirstAndOnlyThenIsPassedOn)
{
    store.add(A(A::Rectangle{QRectF(20, 20, 60, 40)}, Qt::red, 4));
    canvas->setCurrentTool(MarkupTool::select);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
    key(Qt::Key_Escape);
    EXPECT_FALSE(canvas->selectedAnnotationID().has_value());
    // Two reports: the selection made by the click, then nullopt from Escape.
    EXPECT_EQ(callbacks.selections.size(), 2);
    EXPECT_TRUE(parent.passed.isEmpty()) << "ending the selection used the key";

    // With nothing to end, the window above the canvas gets it (and closes on it).
    key(Qt::Key_Escape);
    EXPECT_EQ(parent.passed, QList<int>{Qt::Key_Escape});
    // The second Escape goes to the parent only. No new selection report and no change to the
    // store.
    EXPECT_EQ(callbacks.selections.size(), 2);
    EXPECT_EQ(store.annotations().size(), 1);
}

TEST_F(CanvasKeyTest, ChangingToolClearsTheSelection)
{
    store.add(A(A::Rectangle{QRectF(20, 20, 60, 40)}, Qt::red, 4));
    canvas->setCurrentTool(MarkupTool::select);
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
    ASSERT_TRUE(canvas->selectedAnnotationID().has_value());
    // A is the arrow letter. Switching tool by key drops the selection and reports nullopt.
    key(Qt::Key_A);
    EXPECT_FALSE(canvas->selectedAnnotationID().has_value());
    EXPECT_EQ(callbacks.selections.last(), std::nullopt);
}

} // namespace
