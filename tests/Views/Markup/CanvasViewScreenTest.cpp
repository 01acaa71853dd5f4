// The canvas in a window on the test display, used with xdotool as a user would: tool letters, an
// arrow, a rectangle, a pen stroke, a typed text, a move with the select tool and one undo. At zoom
// 0.5 every screen pixel is two image units, and the store must hold what the user did in image
// units.
#include "Models/AnnotationStore.h"
#include "Views/Markup/CanvasView.h"

#include <QAction>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using A = Annotation;

void xdotool(const QStringList& arguments)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

QImage picture()
{
    QImage image(1600, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient ramp(0, 0, 1600, 1000);
    ramp.setColorAt(0, QColor(200, 215, 230));
    ramp.setColorAt(1, QColor(90, 110, 140));
    painter.fillRect(image.rect(), ramp);
    return image;
}

class CanvasViewScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        store.setBaselineImage(picture());
        canvas = new CanvasView(store.image(), store);
        auto* area = new QScrollArea(&window);
        area->setWidget(canvas);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(area);
        // The editor's undo, as its window offers it.
        auto* undo = new QAction(&window);
        undo->setShortcut(QKeySequence::Undo);
        QObject::connect(undo, &QAction::triggered, &store, &AnnotationStore::undo);
        window.addAction(undo);
        window.resize(840, 540);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::qWait(100);
        ASSERT_EQ(canvas->zoomLevel(), 0.5);
        ASSERT_EQ(canvas->size(), QSize(800, 500));
    }

    // Screen coordinates of a canvas pixel.
    QStringList at(int x, int y) const
    {
        const QPoint screen = canvas->mapToGlobal(QPoint(x, y));
        return {QString::number(screen.x()), QString::number(screen.y())};
    }

    void key(const QString& keys) { xdotool({QStringLiteral("key"), keys}); }

    // Press at the first point, move through the others, release at the last.
    void drag(const QList<QPoint>& path)
    {
        QStringList arguments{QStringLiteral("mousemove")};
        arguments << at(path.first().x(), path.first().y()) << QStringLiteral("mousedown")
                  << QStringLiteral("1");
        for (const QPoint& point : path.mid(1)) {
            arguments << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mousemove")
                      << at(point.x(), point.y());
        }
        arguments << QStringLiteral("sleep") << QStringLiteral("0.03") << QStringLiteral("mouseup")
                  << QStringLiteral("1");
        xdotool(arguments);
    }

    bool waitForCount(int count)
    {
        return QTest::qWaitFor([&] { return store.annotations().size() == count; }, 5000);
    }

    QWidget window;
    AnnotationStore store;
    CanvasView* canvas = nullptr;
};

TEST_F(CanvasViewScreenTest, DrawsTypesMovesAndUndoesInImageUnits)
{
    key(QStringLiteral("a"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->currentTool() == MarkupTool::arrow; }, 5000));
    drag({{50, 50}, {120, 90}, {200, 120}});
    ASSERT_TRUE(waitForCount(1));

    key(QStringLiteral("r"));
    drag({{250, 60}, {330, 110}, {400, 160}});
    ASSERT_TRUE(waitForCount(2));

    key(QStringLiteral("p"));
    drag({{60, 300}, {100, 320}, {150, 300}, {200, 330}});
    ASSERT_TRUE(waitForCount(3));

    key(QStringLiteral("t"));
    xdotool({QStringLiteral("mousemove"), at(300, 400)[0], at(300, 400)[1], QStringLiteral("click"),
             QStringLiteral("1")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return canvas->activeTextView() && canvas->activeTextView()->hasFocus(); }, 5000));
    xdotool(
        {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Hello")});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return canvas->activeTextView()->toPlainText() == QStringLiteral("Hello"); }, 5000));
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(waitForCount(4));

    // Grab the rectangle by its left edge and move it 50 by 40 screen pixels.
    key(QStringLiteral("v"));
    drag({{250, 110}, {270, 125}, {300, 150}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::get<A::Rectangle>(store.annotations()[1].kind).rect.topLeft() == QPointF(600, 200);
        },
        5000));

    key(QStringLiteral("ctrl+z"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::get<A::Rectangle>(store.annotations()[1].kind).rect.topLeft() == QPointF(500, 120);
        },
        5000));

    const QList<A>& made = store.annotations();
    ASSERT_EQ(made.size(), 4);
    const auto& arrow = std::get<A::Arrow>(made[0].kind);
    EXPECT_EQ(arrow.from, QPointF(100, 100));
    EXPECT_EQ(arrow.to, QPointF(400, 240));
    EXPECT_EQ(std::get<A::Rectangle>(made[1].kind).rect, QRectF(500, 120, 300, 200));
    const auto& pen = std::get<A::Pen>(made[2].kind);
    ASSERT_GE(pen.points.size(), 2);
    EXPECT_EQ(pen.points.first(), QPointF(120, 600));
    EXPECT_EQ(pen.points.last(), QPointF(400, 660));
    const auto& text = std::get<A::Text>(made[3].kind);
    EXPECT_EQ(text.content, QStringLiteral("Hello"));
    EXPECT_EQ(text.origin, QPointF(600, 800));
    EXPECT_EQ(text.fontSize, 24);

    // One undo took back the move only; the next takes back the text.
    EXPECT_TRUE(store.canRedo());
    key(QStringLiteral("ctrl+z"));
    EXPECT_TRUE(waitForCount(3));
}

} // namespace
