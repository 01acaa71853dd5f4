/*
 * Drives the selection overlay through a real OverlayPanel shown on screen, feeding it synthetic
 * mouse and key events. What the view reports through its onSelectionComplete and onCancel
 * callbacks is recorded for checking. Each test first calls showPanelAt, which builds the panel at
 * a chosen origin and hooks both callbacks to the fixture's reported list and cancels counter. The
 * cases cover rounding and minimum size of a drag, mapping from view to global coordinates, Escape
 * handling, the pixel size label and the dimmed still drawn behind the selection.
 */
#include "Views/SelectionOverlayView.h"
#include "Views/OverlayPanel.h"
#include "support/MouseDrag.h"

#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class SelectionOverlayViewTest : public testing::Test {
protected:
    // Waits until the window is exposed so later events and grab() act on a mapped widget; the
    // view under test is the panel's own, not one built separately.
    void showPanelAt(const QPoint& origin) {
        panel = std::make_unique<OverlayPanel>(QRect(origin, QSize(800, 600)));
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
        view = panel->view();
        view->onSelectionComplete = [this](const QRectF& rect) { reported.append(rect); };
        view->onCancel = [this] { ++cancels; };
    }

    void pressKey(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    }

    std::unique_ptr<OverlayPanel> panel;
    SelectionOverlayView* view = nullptr;
    QList<QRectF> reported;
    int cancels = 0;
};

TEST_F(SelectionOverlayViewTest, DragsAreRoundedAndSmallOnesDropped) {
    showPanelAt({300, 200});
    // Each case gives drag points in view coordinates and the rect expected in global coordinates
    // with the panel origin (300, 200) added, so a drag from (100, 100) reports at (400, 300).
    // Widths of 9.6 and 9.4 show that sizes are rounded before a 10-point minimum on each side
    // applies: 9.6 becomes 10 and is kept, 9.4 becomes 9 and is dropped. The last two cases use
    // the same points in opposite directions and expect one rect.
    const struct {
        const char* name;
        QPointF from;
        QPointF to;
        std::optional<QRectF> reported;
    } cases[] = {
        {"exactly 10 by 10", {100, 100}, {110, 110}, QRectF(400, 300, 10, 10)},
        {"9.6 wide rounds up to 10", {100, 100}, {109.6, 140}, QRectF(400, 300, 10, 40)},
        {"9.4 wide rounds down to 9", {100, 100}, {109.4, 140}, std::nullopt},
        {"9 high", {100, 100}, {200, 109}, std::nullopt},
        {"a click", {100, 100}, {100, 100}, std::nullopt},
        {"down and to the right", {100.5, 100.3}, {150, 140}, QRectF(400, 300, 50, 40)},
        {"up and to the left, same two points", {150, 140}, {100.5, 100.3}, QRectF(400, 300, 50, 40)},
    };
    for (const auto& c : cases) {
        // The fixture keeps one list for the whole loop, so it is cleared before each case.
        reported.clear();
        dragMouse(view, c.from, c.to);
        if (c.reported) {
            ASSERT_EQ(reported.size(), 1) << c.name;
            EXPECT_EQ(reported.first(), *c.reported) << c.name;
        } else {
            EXPECT_TRUE(reported.isEmpty()) << c.name;
            // Dropped: the user can simply try again.
            EXPECT_EQ(view->selectionRect(), QRectF()) << c.name;
        }
        // Whether the drag was kept or dropped, it must leave the view out of its selecting state.
        EXPECT_FALSE(view->isSelecting()) << c.name;
    }
}

TEST_F(SelectionOverlayViewTest, ReportsInGlobalPointsOfTheScreenThePanelCovers) {
    // With the panel at (1440, 100), the view point (10, 20) maps to (1450, 120), and the 50 by 50
    // size passes through unchanged.
    showPanelAt({1440, 100});
    dragMouse(view, {10, 20}, {60, 70});
    ASSERT_EQ(reported.size(), 1);
    EXPECT_EQ(reported.first(), QRectF(1450, 120, 50, 50));
}

TEST_F(SelectionOverlayViewTest, MovesWithoutAPressSelectNothing) {
    showPanelAt({0, 0});
    // A move reported with the left button held, but with no press before it, must not start a
    // selection.
    sendMouse(view, QEvent::MouseMove, {200, 200}, Qt::LeftButton);
    sendMouse(view, QEvent::MouseButtonRelease, {200, 200}, Qt::NoButton);
    EXPECT_EQ(view->selectionRect(), QRectF());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(SelectionOverlayViewTest, EscapeCancelsAtAnyTimeAndOtherKeysDoNothing) {
    showPanelAt({0, 0});
    // Keys other than Escape, including Return, are ignored.
    pressKey(Qt::Key_A);
    pressKey(Qt::Key_Return);
    EXPECT_EQ(cancels, 0);

    pressKey(Qt::Key_Escape);
    EXPECT_EQ(cancels, 1) << "before any drag";

    // Escape in the middle of a drag clears the rect being drawn as well as counting a cancel, and
    // nothing is reported.
    sendMouse(view, QEvent::MouseButtonPress, {10, 10}, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, {100, 100}, Qt::LeftButton);
    pressKey(Qt::Key_Escape);
    EXPECT_EQ(cancels, 2) << "during a drag";
    EXPECT_FALSE(view->isSelecting());
    EXPECT_EQ(view->selectionRect(), QRectF());
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(SelectionOverlayViewTest, LabelGivesTheSizeInPixels) {
    // The label multiplies the point size by the scale factor: 320×240 at 2 gives 640 × 480, and
    // 100.25×50.25 at 2 gives 200.5×100.5, shown as 201 × 101.
    EXPECT_EQ(SelectionOverlayView::dimensionsText({320, 240}, 2), QStringLiteral("640 × 480"));
    EXPECT_EQ(SelectionOverlayView::dimensionsText({320, 240}, 1), QStringLiteral("320 × 240"));
    EXPECT_EQ(SelectionOverlayView::dimensionsText({100.25, 50.25}, 2), QStringLiteral("201 × 101"));
}

TEST_F(SelectionOverlayViewTest, ShowsTheStillDimmedAndTheSelectionUndimmed) {
    showPanelAt({0, 0});
    // A still filled with one colour lets any single pixel show whether it was dimmed.
    QImage still(view->size(), QImage::Format_RGB32);
    still.fill(qRgb(200, 100, 60));
    view->setFrozenImage(still);

    sendMouse(view, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton);
    sendMouse(view, QEvent::MouseMove, {300, 250}, Qt::LeftButton);
    const QImage shown = view->grab().toImage();

    const QColor dimmed = shown.pixelColor(50, 50);
    // Outside the selection each channel is about 0.65 of the still's value: 200, 100 and 60
    // become 130, 65 and 39, within 2.
    EXPECT_NEAR(dimmed.red(), 130, 2);
    EXPECT_NEAR(dimmed.green(), 65, 2);
    EXPECT_NEAR(dimmed.blue(), 39, 2);
    // OR-ing in the alpha byte compares colour only, whatever alpha the grabbed image carries.
    EXPECT_EQ(shown.pixel(200, 150) | 0xff000000, qRgb(200, 100, 60)) << "inside the selection";
    // (100, 150) lies on the left edge of the selection, which runs from x 100 to 300.
    const QColor outline = shown.pixelColor(100, 150);
    EXPECT_GT(outline.red(), 220) << "white outline along the edge";
    EXPECT_GT(outline.blue(), 200);

    sendMouse(view, QEvent::MouseButtonRelease, {300, 250}, Qt::NoButton);
    const QImage after = view->grab().toImage();
    EXPECT_NEAR(after.pixelColor(200, 150).red(), 130, 2) << "a finished drag shows the dimmed still only";
}

} // namespace
