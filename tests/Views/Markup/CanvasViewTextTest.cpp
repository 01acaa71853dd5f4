// Typing and re-editing texts on the canvas: where the field sits, how it follows the palette,
// what a commit adds, replaces or removes, and that a field is committed once however its end
// arrives (focus moving away, Escape, a tool change, a click elsewhere).
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "support/CanvasProbe.h"

#include <QAction>
#include <QFocusEvent>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using A = Annotation;

// The canvas sits in a shown, active window, because the text field must actually take keyboard
// focus. The baseline is set first, since the canvas is built from store.image().
class CanvasTextTest : public testing::Test {
protected:
    void SetUp() override
    {
        store.setBaselineImage(solidImage(400, 300));
        canvas = new CanvasView(store.image(), store, &window);
        canvas->setZoomLevel(1);
        callbacks.attach(*canvas);
        window.resize(canvas->size());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Converts image units to widget pixels at the current zoom, rounding to whole pixels. At zoom
    // 0.5, 60,40 becomes 30,20.
    QPoint widget(QPointF unit) const { return (unit * canvas->zoomLevel()).toPoint(); }
    void click(QPointF unit) { QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, widget(unit)); }
    // A click, a press, a double-click event and a release, in the order a real double click
    // produces them. A handler that needs the first click to select and the double click to open
    // sees both.
    void doubleClick(QPointF unit)
    {
        const QPoint at = widget(unit);
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(canvas, Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, at);
    }
    // Null whenever no text field is open, which is how the tests tell that a field ended.
    QPlainTextEdit* field() const { return canvas->activeTextView(); }
    void type(const QString& text) { QTest::keyClicks(field(), text); }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(field(), k, modifiers);
    }

    // Stored straight in the store with line width 0, taking one undo step and bypassing the
    // canvas callbacks.
    QUuid addText(QPointF origin, const QString& content, QColor colour = EditorPalette::red(),
                  double size = 24)
    {
        store.add(A(A::Text{origin, content, size}, colour, 0));
        return store.annotations().last().id();
    }

    // Throws if the annotation at index is not a text.
    const A::Text& text(int index = 0) const { return std::get<A::Text>(store.annotations().at(index).kind); }

    QWidget window;
    AnnotationStore store;
    CanvasView* canvas = nullptr;
    CanvasCallbacks callbacks;
};

TEST_F(CanvasTextTest, TypingThenChangingToolAddsOneText)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    ASSERT_NE(field(), nullptr);
    EXPECT_TRUE(field()->hasFocus());
    type(QStringLiteral("Hello"));
    EXPECT_TRUE(store.annotations().isEmpty()) << "nothing until committed";

    // Switching tool commits the open field and closes it. The new text keeps the click point as
    // origin and the palette's red, with no bubble settings.
    canvas->setCurrentTool(MarkupTool::select);
    EXPECT_EQ(field(), nullptr);
    ASSERT_EQ(store.annotations().size(), 1);
    const A& made = store.annotations().first();
    EXPECT_EQ(text().content, QStringLiteral("Hello"));
    EXPECT_EQ(text().origin, QPointF(40, 30));
    EXPECT_EQ(text().fontSize, 24);
    EXPECT_EQ(made.color, EditorPalette::red());
    EXPECT_EQ(made.lineWidth, 0);
    EXPECT_FALSE(made.bubbleOpacity.has_value());
    EXPECT_FALSE(made.bubbleColor.has_value());
    EXPECT_EQ(undoDepth(store), 1);
    EXPECT_EQ(callbacks.added, 1);
    EXPECT_FALSE(canvas->selectedAnnotationID().has_value()) << "a new text is not selected";
}

TEST_F(CanvasTextTest, FieldSitsWhereTheTextWillBeDrawnAtEveryZoom)
{
    for (const double zoom : {0.5, 1.0, 2.0}) {
        canvas->setZoomLevel(zoom);
        canvas->setCurrentTool(MarkupTool::text);
        click(QPointF(60, 40));
        ASSERT_NE(field(), nullptr);
        const QRect geometry = field()->geometry();
        // The first glyph starts at the click, 8 and 4 units inside the field.
        const QPoint inset = field()->viewport()->pos();
        // The field is offset so the viewport's content, and with it the first glyph, starts
        // exactly at the click scaled by the zoom.
        EXPECT_EQ(geometry.topLeft() + inset, QPoint(60 * zoom, 40 * zoom)) << zoom;
        // The inset is 8 by 4 units scaled and rounded, for example 4 by 2 at zoom 0.5 and 16 by 8
        // at zoom 2. The font scales likewise: 12, 24 and 48 pixels.
        EXPECT_EQ(inset, QPoint(std::lround(8 * zoom), std::lround(4 * zoom)));
        EXPECT_EQ(field()->font().pixelSize(), std::lround(24 * zoom));
        const QRectF bubble = CanvasView::bubbleRect(QString(), 24, QPointF(60, 40));
        // Even empty, the field is at least as wide as the empty bubble, floored after scaling.
        EXPECT_GE(geometry.width(), std::floor(bubble.width() * zoom));

        // It grows with its text, line by line, and never scrolls it.
        type(QStringLiteral("A longer line of text"));
        key(Qt::Key_Return);
        type(QStringLiteral("and a second"));
        const QRectF grown = CanvasView::bubbleRect(field()->toPlainText(), 24, QPointF(60, 40));
        EXPECT_GE(field()->width(), std::floor(grown.width() * zoom)) << zoom;
        EXPECT_GE(field()->height(), std::floor(grown.height() * zoom)) << zoom;
        EXPECT_EQ(field()->horizontalScrollBar()->value(), 0);
        EXPECT_EQ(field()->verticalScrollBar()->value(), 0);
        // Switching to pen commits this zoom's text, so the three rounds leave three texts.
        canvas->setCurrentTool(MarkupTool::pen);
    }
    EXPECT_EQ(store.annotations().size(), 3);
}

TEST_F(CanvasTextTest, CommitTrimsTheEndsAndKeepsInnerLineBreaks)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    type(QStringLiteral("  Two"));
    key(Qt::Key_Return);
    type(QStringLiteral("lines "));
    key(Qt::Key_Return);
    // With the text tool still active, the click commits the open field and opens a fresh, empty
    // one at the new point.
    click(QPointF(200, 200)); // ends this text and starts another
    ASSERT_EQ(store.annotations().size(), 1);
    // Typed "  Two", return, "lines ", return. Trimming drops the leading spaces, the trailing
    // space and the final line break, but keeps the inner break.
    EXPECT_EQ(text().content, QStringLiteral("Two\nlines"));
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->toPlainText(), QString());
    EXPECT_EQ(callbacks.added, 1);
}

TEST_F(CanvasTextTest, BlankTextAddsNothing)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    type(QStringLiteral("   "));
    // Spaces and a line break trim to nothing, so the commit adds no annotation and no undo step.
    key(Qt::Key_Return);
    canvas->setCurrentTool(MarkupTool::rectangle);
    EXPECT_TRUE(store.annotations().isEmpty());
    EXPECT_EQ(callbacks.added, 0);
    EXPECT_EQ(undoDepth(store), 0);
}

TEST_F(CanvasTextTest, DoubleClickReEditsATextInPlaceAndHidesIt)
{
    const QUuid id = addText(QPointF(60, 50), QStringLiteral("Note"), EditorPalette::white(), 32);
    store.add(A(A::Rectangle{QRectF(200, 150, 60, 40)}, EditorPalette::blue(), 4));
    canvas->setCurrentTool(MarkupTool::select);

    // The point 200,170 is inside the rectangle. A double click there selects it and opens no
    // field.
    doubleClick(QPointF(200, 170));
    EXPECT_EQ(field(), nullptr) << "a double click on a rectangle only selects it";
    EXPECT_EQ(canvas->selectedAnnotationID(), store.annotations().last().id());

    // 70,60 falls inside the text whose origin is 60,50. The field opens with the text's own
    // content, size and colour, and marks that annotation as being edited and selected.
    doubleClick(QPointF(70, 60));
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->toPlainText(), QStringLiteral("Note"));
    EXPECT_EQ(field()->font().pixelSize(), 32) << "the text's own size";
    EXPECT_EQ(field()->palette().color(QPalette::Text), EditorPalette::white());
    EXPECT_EQ(canvas->editingAnnotationID(), id);
    EXPECT_EQ(canvas->selectedAnnotationID(), id);

    // The field is on screen and the annotation is not drawn beneath it: without the field the
    // canvas shows no glyph of it.
    QImage bare(canvas->size(), QImage::Format_ARGB32_Premultiplied);
    // DrawWindowBackground without DrawChildren leaves the field out of the render, so only the
    // canvas's own painting is checked.
    canvas->render(&bare, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    int whiteGlyphs = 0;
    for (int y = 50; y < 80; ++y) {
        for (int x = 60; x < 120; ++x) {
            // Counts pixels brighter than gray 200 where the white text would be drawn. Any such
            // pixel would mean the text is still painted under its field.
            whiteGlyphs += qGray(bare.pixel(x, y)) > 200;
        }
    }
    EXPECT_EQ(whiteGlyphs, 0);
}

TEST_F(CanvasTextTest, ReEditEmptiedRemovesTheTextAsOneStep)
{
    const QUuid id = addText(QPointF(60, 50), QStringLiteral("Note"));
    canvas->setCurrentTool(MarkupTool::select);
    doubleClick(QPointF(70, 60));
    ASSERT_NE(field(), nullptr);
    // Select all, delete, then Escape commits an empty text.
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_Backspace);
    key(Qt::Key_Escape);

    EXPECT_EQ(field(), nullptr);
    EXPECT_TRUE(store.annotations().isEmpty());
    // The add plus one removal step. Undoing that step restores the annotation with its original
    // id.
    EXPECT_EQ(undoDepth(store), 2);
    EXPECT_FALSE(canvas->selectedAnnotationID().has_value());
    EXPECT_EQ(callbacks.selections.last(), std::nullopt);
    EXPECT_EQ(callbacks.added, 1);
    store.undo();
    ASSERT_EQ(store.annotations().size(), 1);
    EXPECT_EQ(store.annotations().first().id(), id);
}

TEST_F(CanvasTextTest, ReEditUnchangedTakesNoStep)
{
    A styled(A::Text{QPointF(60, 50), QStringLiteral("Note"), 24}, EditorPalette::green(), 0);
    styled.bubbleOpacity = 0.3;
    styled.bubbleColor = EditorPalette::yellow();
    store.add(styled);
    // The editor loads a selected text's style into the palette.
    canvas->setCurrentColor(EditorPalette::green());
    canvas->setCurrentBubbleOpacity(0.3);
    canvas->setCurrentBubbleColor(EditorPalette::yellow());
    canvas->setCurrentTool(MarkupTool::select);

    doubleClick(QPointF(70, 60));
    ASSERT_NE(field(), nullptr);
    canvas->setCurrentTool(MarkupTool::pen);
    EXPECT_EQ(undoDepth(store), 1);
    EXPECT_EQ(callbacks.added, 0);
    EXPECT_FALSE(canvas->editingAnnotationID().has_value()) << "drawn again";
}

// Each row changes one setting while the field is open, and each must produce exactly one undo
// step.
TEST_F(CanvasTextTest, ReEditChangeTestCoversEveryStyle)
{
    struct Row {
        const char* what;
        std::function<void(CanvasView&)> change;
    };
    const Row rows[] = {
        {"colour", [](CanvasView& c) { c.setCurrentColor(EditorPalette::blue()); }},
        {"bubble opacity", [](CanvasView& c) { c.setCurrentBubbleOpacity(0.5); }},
        {"bubble colour", [](CanvasView& c) { c.setCurrentBubbleColor(EditorPalette::black()); }},
        {"font size", [](CanvasView& c) { c.setCurrentFontSize(48); }},
    };
    const QUuid id = addText(QPointF(60, 50), QStringLiteral("Note"));
    store.add(A(A::Rectangle{QRectF(200, 150, 60, 40)}, EditorPalette::blue(), 4));
    int depth = undoDepth(store);
    // The palette is reset to the text's stored style (red, no bubble, size 24) before each row,
    // so only the row's own change differs.
    for (const Row& row : rows) {
        canvas->setCurrentColor(EditorPalette::red());
        canvas->setCurrentBubbleOpacity(std::nullopt);
        canvas->setCurrentBubbleColor(std::nullopt);
        canvas->setCurrentFontSize(24);
        canvas->setCurrentTool(MarkupTool::select);
        doubleClick(QPointF(70, 60));
        ASSERT_NE(field(), nullptr) << row.what;
        row.change(*canvas);
        key(Qt::Key_Escape);
        EXPECT_EQ(undoDepth(store), ++depth) << row.what;
        const A& edited = store.annotations().first();
        // The rectangle added after the text stays second, so the edited text is replaced at index
        // 0 rather than appended.
        EXPECT_EQ(edited.id(), id) << row.what << ": the same annotation, in its place";
        EXPECT_EQ(text().origin, QPointF(60, 50)) << row.what;
        EXPECT_EQ(text().content, QStringLiteral("Note")) << row.what;
        // Undoing each change restores the original text, so every row starts from the same state.
        store.undo();
        --depth;
    }
}

TEST_F(CanvasTextTest, FontSizeChangeRefitsTheOpenFieldAndIsCommitted)
{
    const QUuid id = addText(QPointF(60, 50), QStringLiteral("Note"));
    canvas->setCurrentTool(MarkupTool::select);
    doubleClick(QPointF(70, 60));
    ASSERT_NE(field(), nullptr);
    const int before = field()->width();
    // Changing the size while the field is open resizes its font and widens it at once. Escape
    // then stores the new size in place, as one step.
    canvas->setCurrentFontSize(48);
    EXPECT_EQ(field()->font().pixelSize(), 48);
    EXPECT_GT(field()->width(), before);
    key(Qt::Key_Escape);

    ASSERT_EQ(store.annotations().size(), 1);
    EXPECT_EQ(store.annotations().first().id(), id);
    EXPECT_EQ(text().fontSize, 48);
    EXPECT_EQ(text().origin, QPointF(60, 50));
    EXPECT_EQ(undoDepth(store), 2);
    EXPECT_EQ(callbacks.added, 1);
}

TEST_F(CanvasTextTest, PaletteRestylesTheOpenFieldAtOnce)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(100, 100));
    ASSERT_NE(field(), nullptr);
    // 95,110 is just inside the bubble's left inset, near the click at 100,100, and clear of any
    // glyph.
    auto bubble = [&] { return renderCanvas(*canvas).pixelColor(95, 110); };
    EXPECT_LT(qGray(bubble().rgb()), 100) << "red text sits on a dark bubble";

    canvas->setCurrentColor(EditorPalette::blue());
    EXPECT_EQ(field()->palette().color(QPalette::Text), EditorPalette::blue());
    EXPECT_GT(qGray(bubble().rgb()), 200) << "blue text on a light bubble";

    canvas->setCurrentBubbleOpacity(0);
    // At opacity 0 no bubble is drawn, and the pixel shows the underlying image, 128 gray.
    EXPECT_EQ(bubble(), QColor(128, 128, 128)) << "opacity 0: no bubble";

    type(QStringLiteral("Styled"));
    // The caret takes the text's colour too, whatever lies beneath it.
    const QRect caret = field()->cursorRect();
    // Taken from the caret's left edge at its vertical middle, mapped from the viewport into
    // canvas coordinates.
    const QPoint caretOnCanvas = field()->viewport()->mapTo(canvas, QPoint(caret.left(), caret.center().y()));
    EXPECT_EQ(renderCanvas(*canvas).pixelColor(caretOnCanvas).rgb(), EditorPalette::blue().rgb());
    key(Qt::Key_Escape);
    ASSERT_EQ(store.annotations().size(), 1);
    EXPECT_EQ(store.annotations().first().color, EditorPalette::blue());
    EXPECT_EQ(store.annotations().first().bubbleOpacity, 0);
}

TEST_F(CanvasTextTest, FieldIsCommittedOnceHoweverItsEndArrives)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    // A QPointer becomes null if the field is deleted, so the focus-out below is sent only to a
    // field that still exists.
    QPointer<QPlainTextEdit> first = field();
    type(QStringLiteral("Once"));
    key(Qt::Key_Escape);
    EXPECT_EQ(field(), nullptr);
    EXPECT_TRUE(canvas->hasFocus()) << "Escape hands the keyboard back to the canvas";
    if (first) {
        // A late focus-out on the closed field, then a tool change and Escape on the canvas: none
        // of these may commit a second time.
        QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(first, &out);
    }
    canvas->setCurrentTool(MarkupTool::pen);
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_EQ(store.annotations().size(), 1);
    EXPECT_EQ(callbacks.added, 1);

    // A press elsewhere with the select tool takes the keyboard, which ends a re-edit: one commit.
    canvas->setCurrentTool(MarkupTool::select);
    // 45,40 lies inside "Once" at origin 40,30. End then "!" gives "Once!".
    doubleClick(QPointF(45, 40));
    ASSERT_NE(field(), nullptr);
    key(Qt::Key_End);
    type(QStringLiteral("!"));
    QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, widget(QPointF(300, 250)));
    EXPECT_EQ(field(), nullptr);
    EXPECT_TRUE(canvas->hasFocus());
    EXPECT_EQ(text().content, QStringLiteral("Once!"));
    // The first text plus one replacement, each one step and one notice.
    EXPECT_EQ(callbacks.added, 2);
    EXPECT_EQ(undoDepth(store), 2);
}

TEST_F(CanvasTextTest, EscapeOnTheCanvasCommitsAnOpenField)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    type(QStringLiteral("Kept"));
    // Focus moves back to the canvas while the field stays open. Escape on the canvas must still
    // commit it.
    canvas->setFocus(Qt::ActiveWindowFocusReason); // as when the window comes back
    ASSERT_NE(field(), nullptr);
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_EQ(field(), nullptr);
    ASSERT_EQ(store.annotations().size(), 1);
    EXPECT_EQ(text().content, QStringLiteral("Kept"));
}

TEST_F(CanvasTextTest, LeavingTheWindowDoesNotEndTheField)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    type(QStringLiteral("Still typing"));
    // Focus lost because the window was deactivated or a popup opened keeps the field open.
    for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
        QFocusEvent out(QEvent::FocusOut, reason);
        QApplication::sendEvent(field(), &out);
        ASSERT_NE(field(), nullptr) << reason;
    }
    // A tab focus change ends the field, and that counts as a commit.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(field(), &out);
    EXPECT_EQ(field(), nullptr);
    EXPECT_EQ(store.annotations().size(), 1);
}

TEST_F(CanvasTextTest, FieldKeepsUndoCopyAndPasteForItself)
{
    int undos = 0;
    auto* undo = new QAction(&window);
    undo->setShortcut(QKeySequence::Undo);
    QObject::connect(undo, &QAction::triggered, [&] { ++undos; });
    window.addAction(undo);
    int copies = 0;
    auto* copy = new QAction(&window);
    copy->setShortcut(QKeySequence::Copy);
    QObject::connect(copy, &QAction::triggered, [&] { ++copies; });
    window.addAction(copy);

    canvas->setFocus();
    // Sets a baseline: before any field opens, the window's Ctrl+Z shortcut fires.
    QTest::keyClick(canvas, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(undos, 1) << "the window's undo answers while the canvas has the keyboard";

    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    type(QStringLiteral("abc"));
    // Inside the field, Ctrl+Z and Ctrl+C reach the field rather than the window's actions. The
    // window counters stay at 1 and 0 while the field changes its own text.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(undos, 1);
    EXPECT_NE(field()->toPlainText(), QStringLiteral("abc")) << "the field undid its typing";
    const QString typed = field()->toPlainText();
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(copies, 0);
    key(Qt::Key_End);
    key(Qt::Key_V, Qt::ControlModifier);
    // Select all, copy, move to the end and paste doubles whatever text the undo left.
    EXPECT_EQ(field()->toPlainText(), typed + typed) << "copied and pasted in the field";
}

TEST_F(CanvasTextTest, ClosingWithAnOpenFieldLeavesTheStoreAlone)
{
    canvas->setCurrentTool(MarkupTool::text);
    click(QPointF(40, 30));
    type(QStringLiteral("Unsaved"));
    ASSERT_TRUE(field()->hasFocus());
    // Deleting the canvas with a focused, uncommitted field must not commit it. Pending events are
    // flushed before the store is checked.
    delete canvas;
    canvas = nullptr;
    QCoreApplication::processEvents();
    EXPECT_TRUE(store.annotations().isEmpty());
    EXPECT_EQ(callbacks.added, 0);
}

} // namespace
