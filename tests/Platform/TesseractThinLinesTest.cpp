#include "Platform/TesseractThinLines.h"

#include <QFont>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// A grey page as a window shows it: a dark bar across it when asked, and two columns of text below.
QImage textPage(bool bar = false)
{
    QImage grey(480, 240, QImage::Format_Grayscale8);
    grey.fill(250);
    QPainter painter(&grey);
    if (bar) {
        painter.fillRect(QRect(0, 20, 480, 44), QColor(40, 40, 40));
    }
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(QColor(28, 28, 30));
    const QStringList left = {QStringLiteral("Pickers come at dawn"),
                              QStringLiteral("and fill their baskets"),
                              QStringLiteral("row by row; | l I 1")};
    const QStringList right = {QStringLiteral("The zebra herd crosses"),
                               QStringLiteral("the savanna in lines"),
                               QStringLiteral("when the rains move.")};
    for (int i = 0; i < 3; ++i) {
        painter.drawText(24, 100 + 24 * i, left[i]);
        painter.drawText(264, 100 + 24 * i, right[i]);
    }
    return grey;
}

void drawn(QImage& grey, const std::function<void(QPainter&)>& draw)
{
    QPainter painter(&grey);
    draw(painter);
}

// A window's frame, borders and rules go, whatever they run along, and the text and the dark bar
// stay exactly as they were: a frame's side had made the columns one line, and a frame beside a dark
// bar had made the bar one piece with it.
TEST(TesseractThinLinesTest, LinesAreTakenOutAndEverythingElseStays)
{
    const QColor frame(60, 60, 60);
    const struct {
        const char* name;
        bool bar;
        std::function<void(QPainter&)> lines;
        // Where the lines ran, one pixel wide or two.
        QList<QRect> expected;
    } cases[] = {
        {"a 1 px frame around the page",
         false,
         [&](QPainter& painter) {
             painter.setPen(frame);
             painter.drawRect(0, 0, 479, 239);
         },
         {QRect(0, 0, 1, 240), QRect(479, 0, 1, 240), QRect(0, 0, 480, 1), QRect(0, 239, 480, 1)}},
        {"a 1 px line down the left edge",
         false,
         [&](QPainter& painter) { painter.fillRect(0, 0, 1, 240, frame); },
         {QRect(0, 0, 1, 240)}},
        {"a 2 px light grey separator between the columns",
         false,
         [&](QPainter& painter) { painter.fillRect(244, 0, 2, 240, QColor(225, 225, 225)); },
         {QRect(244, 0, 2, 240)}},
        {"the rules of a grid, crossing each other",
         false,
         [&](QPainter& painter) {
             painter.fillRect(250, 70, 1, 160, frame);
             painter.fillRect(10, 106, 460, 1, frame);
             painter.fillRect(10, 130, 460, 1, frame);
         },
         {QRect(250, 70, 1, 160), QRect(10, 106, 460, 1), QRect(10, 130, 460, 1)}},
        {"a frame beside a dark bar",
         true,
         [&](QPainter& painter) {
             painter.setPen(frame);
             painter.drawRect(0, 0, 479, 239);
         },
         {QRect(0, 0, 1, 240), QRect(479, 0, 1, 240), QRect(0, 0, 480, 1), QRect(0, 239, 480, 1)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage page = textPage(c.bar);
        QImage lined = page;
        drawn(lined, c.lines);
        ASSERT_NE(lined, page);
        const TesseractThinLines::Removed removed = TesseractThinLines::removed(lined);
        int wrong = 0;
        for (int y = 0; y < page.height(); ++y) {
            for (int x = 0; x < page.width(); ++x) {
                if (removed.grey.constScanLine(y)[x] != page.constScanLine(y)[x] && ++wrong <= 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": "
                                  << int(removed.grey.constScanLine(y)[x]) << " for "
                                  << int(page.constScanLine(y)[x]);
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        // Where lines meet in a corner, the corner goes with one of them.
        ASSERT_EQ(removed.lines.size(), c.expected.size());
        for (const QRect& line : c.expected) {
            const int corner = TesseractThinLines::kThickest;
            EXPECT_TRUE(
                std::any_of(removed.lines.begin(), removed.lines.end(),
                            [&](const QRect& found) {
                                return found.adjusted(-corner, -corner, corner, corner).contains(line) &&
                                       line.adjusted(-corner, -corner, corner, corner).contains(found);
                            }))
                << line.x() << "," << line.y() << " " << line.width() << "x" << line.height();
        }
    }
}

// Text is no line: not a column of strokes under each other, not a large heading's stems, not the
// tops of small letters a pixel or two apart along a line, not light text on a dark page, whose dark
// gaps between strokes lie on the page's own shade.
TEST(TesseractThinLinesTest, TextIsNoLine)
{
    QImage heading(480, 120, QImage::Format_Grayscale8);
    heading.fill(250);
    QFont large(QStringLiteral("DejaVu Sans"));
    large.setPixelSize(48);
    drawn(heading, [&](QPainter& painter) {
        painter.setFont(large);
        painter.setPen(QColor(28, 28, 30));
        painter.drawText(10, 70, QStringLiteral("Illinois | 111"));
    });
    // A line of the benchmark's full-HD page at 11 px, where the tops of "nnected" had gone.
    QImage small(1920, 48, QImage::Format_Grayscale8);
    small.fill(250);
    QFont eleven(QStringLiteral("DejaVu Sans"));
    eleven.setPixelSize(11);
    drawn(small, [&](QPainter& painter) {
        painter.setFont(eleven);
        painter.setPen(QColor(28, 28, 30));
        painter.drawText(
            32, 24,
            QStringLiteral("Edit OK Search March Wi-Fi with results storage Search Recording Downloads "
                           "capture to connected second to 87% Cancel Edit with Sign invoice to "
                           "Downloads 15 shared display Open Wi-Fi battery Recording folder enabled"));
    });
    QImage darkPage = textPage();
    darkPage.invertPixels();
    for (const QImage& grey : {textPage(), heading, small, darkPage}) {
        const TesseractThinLines::Removed removed = TesseractThinLines::removed(grey);
        EXPECT_EQ(removed.grey, grey);
        EXPECT_TRUE(removed.lines.isEmpty());
    }
}

} // namespace
