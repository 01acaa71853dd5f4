#include "Platform/TesseractPageLayout.h"
#include "Platform/TesseractDarkBackgrounds.h"
#include "Platform/TesseractTextRecognizer.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {

// A grey page of dark text on light: each line's cells (split at tabs) start at the given
// columns, and a cell of words longer than its width wraps within it, as a page set in columns
// does.
struct Page {
    QImage grey;
    int lineHeight = 0;
};

Page page(const QList<QStringList>& rows, const QString& family, QList<int> columns)
{
    QFont font(family);
    font.setPixelSize(15);
    const QFontMetrics metrics(font);
    const int pitch = metrics.lineSpacing() + 4;
    QImage image(960, 40 + pitch * int(rows.size()), QImage::Format_Grayscale8);
    image.fill(250);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(QColor(28, 28, 30));
    for (qsizetype row = 0; row < rows.size(); ++row) {
        for (qsizetype i = 0; i < rows[row].size(); ++i) {
            painter.drawText(20 + columns.value(i), 20 + metrics.ascent() + pitch * int(row), rows[row][i]);
        }
    }
    painter.end();
    return {image, TesseractTextRecognizer::textLineHeight(image)};
}

const QStringList kLeft = {QStringLiteral("The new capture tools let you pick an area, a"),
                           QStringLiteral("window or the whole screen with one shortcut."),
                           QStringLiteral("A frozen picture of the screen stays in place"),
                           QStringLiteral("while you choose, so menus can be captured."),
                           QStringLiteral("Every capture is saved as a PNG file in your"),
                           QStringLiteral("Pictures folder and copied to the clipboard.")};
const QStringList kRight = {QStringLiteral("Scrolling capture follows long pages and chats:"),
                            QStringLiteral("start it, scroll, and the frames are joined"),
                            QStringLiteral("into one tall image without seams. Text"),
                            QStringLiteral("recognition copies the words of a screenshot,"),
                            QStringLiteral("so error messages and tables can be pasted"),
                            QStringLiteral("as text instead of typed again.")};

QList<QStringList> sideBySide(const QStringList& left, const QStringList& right)
{
    QList<QStringList> rows;
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        rows.append({left.value(i), right.value(i)});
    }
    return rows;
}

TEST(TesseractPageLayoutTest, ColumnsOfTextAreReadOneAfterTheOtherAndTablesAcross)
{
    const QString sans = QStringLiteral("DejaVu Sans");
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    QList<QStringList> table;
    for (const char* name : {"quillshot-api", "postgres", "redis", "nginx", "backup"}) {
        table.append({QString::fromLatin1(name), QStringLiteral("running"), QStringLiteral("12.50%"),
                      QStringLiteral("152.0MiB")});
    }
    QList<QStringList> prose;
    for (const QString& line : kLeft) {
        prose.append({line});
    }
    const struct {
        const char* name;
        Page page;
        // The parts' column spans, left edge to right edge, in reading order.
        QList<std::pair<int, int>> columns;
    } cases[] = {
        {"a page in two columns", page(sideBySide(kLeft, kRight), sans, {0, 460}), {{0, -1}, {-1, 960}}},
        {"two columns of differing length",
         page(sideBySide(kLeft, kRight.mid(0, 3)), sans, {0, 460}),
         {{0, -1}, {-1, 960}}},
        {"a table with its columns far apart", page(table, mono, {0, 220, 420, 620}), {{0, 960}}},
        {"a column of text beside a column of short cells",
         page(sideBySide(kLeft, {QStringLiteral("Done"), QStringLiteral("Open"), QStringLiteral("Done")}),
              sans, {0, 520}),
         {{0, 960}}},
        {"prose", page(prose, sans, {0}), {{0, 960}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QRect> regions = TesseractPageLayout::readingRegions(c.page.grey, c.page.lineHeight);
        ASSERT_EQ(regions.size(), c.columns.size());
        for (qsizetype i = 0; i < regions.size(); ++i) {
            const auto [left, right] = c.columns[i];
            if (left >= 0) {
                EXPECT_EQ(regions[i].left(), left);
            }
            if (right >= 0) {
                EXPECT_EQ(regions[i].right() + 1, right);
            }
            EXPECT_EQ(regions[i].top(), 0);
            EXPECT_EQ(regions[i].bottom() + 1, c.page.grey.height());
        }
        if (regions.size() == 2) {
            // Cut in the gutter, through no ink.
            EXPECT_EQ(regions[0].right() + 1, regions[1].left());
            EXPECT_GT(regions[1].left(), 20 + 400);
            EXPECT_LT(regions[1].left(), 20 + 460);
        }
    }
}

// A title across the page, the columns, then a closing line across: three parts, top to bottom,
// the columns between them side by side.
TEST(TesseractPageLayoutTest, LinesAcrossThePageFrameItsColumns)
{
    QList<QStringList> rows = {{QStringLiteral("What is new in this release")}, {}};
    rows += sideBySide(kLeft, kRight);
    // A closing line shorter than a column would read as the first column's last line.
    rows += QList<QStringList>{
        {}, {QStringLiteral("Thank you for trying this release and for telling us what you found in it.")}};
    const Page p = page(rows, QStringLiteral("DejaVu Sans"), {0, 460});
    const QList<QRect> regions = TesseractPageLayout::readingRegions(p.grey, p.lineHeight);
    ASSERT_EQ(regions.size(), 4);
    EXPECT_EQ(regions[0].width(), p.grey.width());
    EXPECT_EQ(regions[1].top(), regions[2].top());
    EXPECT_LT(regions[1].left(), regions[2].left());
    EXPECT_EQ(regions[0].bottom() + 1, regions[1].top());
    EXPECT_EQ(regions[3].width(), p.grey.width());
    EXPECT_EQ(regions[1].bottom() + 1, regions[3].top());
    EXPECT_EQ(regions[3].bottom() + 1, p.grey.height());
    // Blank and empty images are one part.
    QImage blank(300, 200, QImage::Format_Grayscale8);
    blank.fill(255);
    EXPECT_EQ(TesseractPageLayout::readingRegions(blank, 0), (QList<QRect>{blank.rect()}));
}

// A strip across the top, its items far apart, above two columns: the strip is read across, the
// columns one after the other from their first line on. The strip's gap over the gutter once put
// it into the columns, its title first in the left one and its status first in the right one; a
// gap that took in no more than the right margin of the columns' first line once put that line
// across with the strip.
TEST(TesseractPageLayoutTest, ColumnsBelowAStripAcrossThemStartAtTheirFirstLine)
{
    const struct {
        const char* name;
        QStringList strip;
        QList<int> at;
    } cases[] = {
        {"a title bar with its status at the end",
         {QStringLiteral("Field notes - Text Editor"), QStringLiteral("Saved")},
         {0, 860}},
        {"a notice over the gutter with its close button at the end",
         {QStringLiteral("You are using an unsupported version. Stability will suffer."),
          QStringLiteral("x")},
         {0, 905}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QStringList> rows = {{}, {}};
        rows += sideBySide(kLeft, kRight);
        Page p = page(rows, QStringLiteral("DejaVu Sans"), {0, 460});
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(15);
        const QFontMetrics metrics(font);
        QPainter painter(&p.grey);
        painter.setFont(font);
        painter.setPen(QColor(28, 28, 30));
        for (qsizetype i = 0; i < c.strip.size(); ++i) {
            painter.drawText(20 + c.at[i], 20 + metrics.ascent(), c.strip[i]);
        }
        painter.end();
        const int columnsTop = 20 + 2 * (metrics.lineSpacing() + 4);
        const QList<QRect> regions = TesseractPageLayout::readingRegions(p.grey, p.lineHeight);
        ASSERT_EQ(regions.size(), 3);
        EXPECT_EQ(regions[0].width(), p.grey.width());
        EXPECT_EQ(regions[0].top(), 0);
        EXPECT_LT(regions[0].bottom(), columnsTop);
        EXPECT_EQ(regions[1].top(), regions[0].bottom() + 1);
        EXPECT_EQ(regions[2].top(), regions[1].top());
        EXPECT_EQ(regions[1].left(), 0);
        EXPECT_GT(regions[2].left(), 20 + 400);
        EXPECT_LT(regions[2].left(), 20 + 460);
    }
}

// A side panel and the content beside it as the engine gets them, dark text on light: items one
// word long down the left, prose beside them at its own pitch; below `top`, with a title across
// above them, when there is room, and a speck below them in the corner when asked.
Page panelBesideProse(int top = 0, bool speck = false)
{
    QImage grey(640, 240 + top + (speck ? 20 : 0), QImage::Format_Grayscale8);
    grey.fill(250);
    QPainter painter(&grey);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(QColor(28, 28, 30));
    if (top > 0) {
        painter.drawText(16, top / 2 + 5, QStringLiteral("Mail - Inbox (3 unread)                    Saved"));
    }
    const QStringList items = {QStringLiteral("Inbox"), QStringLiteral("Drafts"), QStringLiteral("Sent"),
                               QStringLiteral("Archive"), QStringLiteral("Trash")};
    for (int i = 0; i < int(items.size()); ++i) {
        painter.drawText(16, top + 36 + 40 * i, items[i]);
    }
    for (int i = 0; i < int(kLeft.size()); ++i) {
        painter.drawText(150, top + 36 + 21 * i, kLeft[i]);
    }
    if (speck) {
        painter.fillRect(QRect(600, grey.height() - 12, 6, 6), QColor(28, 28, 30));
    }
    painter.end();
    return {grey, TesseractTextRecognizer::textLineHeight(grey)};
}

// The boundaries of a page (the thin lines taken out of it and the dark areas inverted) part it
// before its columns are looked for: a side panel, dark or set off by a line, is read before the
// content beside it, and a bar across columns is read across by itself, however its gaps meet the
// gutter. Without them the panel's items were read into the lines beside them, and the columns'
// first lines across with the bar. Only text counts: a speck left in the grab's corner neither
// stops a boundary parting the text nor joins it.
TEST(TesseractPageLayoutTest, BoundariesPartThePageIntoPanelsAndBars)
{
    const Page panel = panelBesideProse();
    ASSERT_EQ(TesseractPageLayout::readingRegions(panel.grey, panel.lineHeight).size(), 1);
    for (const QRect& boundary : {QRect(0, 0, 120, 240), QRect(120, 0, 1, 240)}) {
        const bool line = boundary.width() == 1;
        SCOPED_TRACE(line ? "a line" : "a dark panel");
        const QList<QRect> regions = TesseractPageLayout::readingRegions(
            panel.grey, panel.lineHeight, line ? QList<QRect>{boundary} : QList<QRect>{},
            line ? QList<QRect>{} : QList<QRect>{boundary});
        // Parted on either side of a line.
        ASSERT_EQ(regions.size(), 2);
        EXPECT_EQ(regions[0].left(), 0);
        EXPECT_GE(regions[0].right() + 1, boundary.left());
        EXPECT_LE(regions[0].right() + 1, boundary.right() + 1);
        EXPECT_EQ(regions[1].left(), regions[0].right() + 1);
        EXPECT_EQ(regions[1].right() + 1, panel.grey.width());
    }

    // A separator down beside the panel only, under a title across the window, above a speck another
    // window's corner left in the grab: the title, the panel, the content, then the speck.
    const Page framed = panelBesideProse(40, true);
    const QList<QRect> parts =
        TesseractPageLayout::readingRegions(framed.grey, framed.lineHeight, {QRect(120, 40, 1, 240)});
    ASSERT_EQ(parts.size(), 4);
    EXPECT_EQ(parts[0], QRect(0, 0, 640, parts[1].top()));
    EXPECT_EQ(parts[1].right() + 1, parts[2].left());
    EXPECT_EQ(parts[1].top(), parts[2].top());
    EXPECT_EQ(parts[1].bottom(), parts[2].bottom());
    EXPECT_EQ(parts[3].top(), parts[1].bottom() + 1);
    EXPECT_EQ(parts[3].width(), 640);

    QList<QStringList> rows = {{}, {}};
    rows += sideBySide(kLeft, kRight);
    Page bar = page(rows, QStringLiteral("DejaVu Sans"), {0, 460});
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(15);
    QPainter painter(&bar.grey);
    painter.setFont(font);
    painter.setPen(QColor(28, 28, 30));
    const int words[] = {20, 110, 240, 360, 470, 600, 740};
    for (int x : words) {
        painter.drawText(x, 20 + QFontMetrics(font).ascent(), QStringLiteral("Tools"));
    }
    painter.end();
    const QRect strip(0, 10, bar.grey.width(), 30);
    const QList<QRect> regions = TesseractPageLayout::readingRegions(bar.grey, bar.lineHeight, {}, {strip});
    ASSERT_EQ(regions.size(), 3);
    EXPECT_EQ(regions[0].width(), bar.grey.width());
    EXPECT_LE(regions[0].bottom(), strip.bottom() + 1);
    EXPECT_EQ(regions[1].top(), regions[2].top());
    EXPECT_EQ(regions[1].left(), 0);
    EXPECT_GT(regions[2].left(), 20 + 400);
}

// Below the rule at the foot of a window, its frame's handle leaves a tick or two at each end and no
// text: the text is read down to the rule, and the ticks, which the engine had read as letters and
// which made it read the whole page again as one block, are not read.
TEST(TesseractPageLayoutTest, MarksBeyondARuleAreNotRead)
{
    QList<QStringList> rows;
    for (const QString& line : kLeft) {
        rows.append({line});
    }
    rows.append(QStringList{});
    Page p = page(rows, QStringLiteral("DejaVu Sans"), {0});
    const QRect rule(4, p.grey.height() - 24, p.grey.width() - 8, 1);
    QPainter painter(&p.grey);
    painter.fillRect(QRect(24, rule.bottom() + 2, 2, 4), QColor(89, 89, 89));
    painter.fillRect(QRect(p.grey.width() - 26, rule.bottom() + 2, 2, 4), QColor(89, 89, 89));
    painter.end();
    const QList<QRect> regions = TesseractPageLayout::readingRegions(p.grey, p.lineHeight, {rule});
    ASSERT_EQ(regions.size(), 1);
    EXPECT_EQ(regions[0].top(), 0);
    EXPECT_LT(regions[0].bottom(), rule.top() + 1);
}

// A table drawn with rules is read row by row: its rules across part it into rows, and a rule down
// between the cells of one row, or between columns whose cells stand in the same rows, parts
// nothing.
TEST(TesseractPageLayoutTest, ATableDrawnWithRulesIsReadAcross)
{
    QList<QStringList> table;
    for (const char* name : {"quillshot-api", "postgres", "redis", "nginx", "backup"}) {
        table.append({QString::fromLatin1(name), QStringLiteral("running"), QStringLiteral("12.50%"),
                      QStringLiteral("152.0MiB")});
    }
    const Page grid = page(table, QStringLiteral("DejaVu Sans Mono"), {0, 220, 420, 620});
    const int pitch = (grid.grey.height() - 40) / int(table.size());
    QList<QRect> down;
    for (int x : {210, 410, 610}) {
        down.append(QRect(x, 16, 1, grid.grey.height() - 32));
    }
    QList<QRect> across;
    for (int row = 1; row < int(table.size()); ++row) {
        across.append(QRect(10, 20 + pitch * row - 2, grid.grey.width() - 20, 1));
    }
    for (const QList<QRect>& rules : {down + across, down}) {
        SCOPED_TRACE(rules.size() == down.size() ? "rules down only" : "a grid");
        const QList<QRect> regions = TesseractPageLayout::readingRegions(grid.grey, grid.lineHeight, rules);
        ASSERT_EQ(regions.size(), 1);
        EXPECT_EQ(regions[0], grid.grey.rect());
    }
}

// Dark areas of a grey image are inverted with the light text on them, their background made as
// light as a page, and light areas inside them are turned back; everything else, the corners a
// rounded button leaves, large bold capitals and dark text on light included, stays as it was. A
// sidebar taller than wide is no capital: it holds the letters of its items.
TEST(TesseractPageLayoutTest, DarkBackgroundsAreInvertedWithTheirTextAndNothingElse)
{
    QFont text(QStringLiteral("DejaVu Sans"));
    text.setPixelSize(15);
    QFont heading(QStringLiteral("DejaVu Sans"));
    heading.setPixelSize(64);
    heading.setBold(true);
    const QRect bar(0, 0, 640, 44);
    const QRect button(40, 150, 130, 36);
    const QRect panel(120, 60, 360, 150);
    const QRect panelButton(160, 140, 130, 36);
    const QRect sidebar(0, 0, 110, 240);
    const auto drawn = [&](int background, const std::function<void(QPainter&)>& draw) {
        QImage grey(640, 240, QImage::Format_Grayscale8);
        grey.fill(background);
        QPainter painter(&grey);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setFont(text);
        draw(painter);
        return grey;
    };
    const auto labelled = [](QPainter& painter, const QRect& area, int fill, int ink, const QString& label) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(fill, fill, fill));
        painter.drawRoundedRect(area, 6, 6);
        painter.setPen(QColor(ink, ink, ink));
        painter.drawText(area, Qt::AlignCenter, label);
    };
    const struct {
        const char* name;
        QImage grey;
        // Areas inverted, and areas that keep dark dark and light light; the rest of the image is left
        // exactly as it was.
        QList<QRect> inverted;
        QList<QRect> kept;
        // Points on the edge of an inverted area that stay as they were.
        QList<QPoint> untouched = {};
    } cases[] = {
        {"a dark navigation bar and a dark button on a light page",
         drawn(250,
               [&](QPainter& painter) {
                   painter.fillRect(bar, QColor(35, 35, 35));
                   painter.setPen(QColor(242, 242, 242));
                   painter.drawText(bar, Qt::AlignVCenter, QStringLiteral("  Home    Vegetables    Tools"));
                   painter.setPen(QColor(28, 28, 30));
                   painter.drawText(40, 100, QStringLiteral("Tomatoes need six hours of sun."));
                   labelled(painter, button, 71, 255, QStringLiteral("Read more"));
               }),
         {bar, button.adjusted(3, 3, -3, -3)},
         {},
         {button.topLeft(), button.bottomRight()}},
        {"large bold capitals and figures",
         drawn(250,
               [&](QPainter& painter) {
                   painter.setFont(heading);
                   painter.setPen(QColor(28, 28, 30));
                   painter.drawText(20, 120, QStringLiteral("BOD 806 ■"));
               }),
         {},
         {}},
        {"a dark page",
         drawn(30,
               [&](QPainter& painter) {
                   painter.setPen(QColor(224, 224, 228));
                   painter.drawText(0, 14, QStringLiteral("Line 0002 - text that touches the edge"));
               }),
         {QRect(0, 0, 640, 240)},
         {}},
        {"a light panel on a dark page, with a dark button on it",
         drawn(30,
               [&](QPainter& painter) {
                   painter.setPen(QColor(224, 224, 228));
                   painter.drawText(20, 30, QStringLiteral("Settings"));
                   painter.fillRect(panel, QColor(245, 245, 245));
                   painter.setPen(QColor(28, 28, 30));
                   painter.drawText(140, 100, QStringLiteral("Save screenshots to Pictures"));
                   labelled(painter, panelButton, 60, 250, QStringLiteral("Choose"));
               }),
         {QRect(0, 0, 640, 60), QRect(0, 0, 120, 240), QRect(480, 0, 160, 240), QRect(0, 210, 640, 30),
          panelButton.adjusted(3, 3, -3, -3)},
         {panel}},
        {"a narrow dark sidebar of one-word items beside a light article",
         drawn(250,
               [&](QPainter& painter) {
                   painter.fillRect(sidebar, QColor(47, 47, 47));
                   painter.setPen(QColor(236, 239, 241));
                   const QStringList items = {QStringLiteral("Inbox"), QStringLiteral("Drafts"),
                                              QStringLiteral("Sent"), QStringLiteral("Archive"),
                                              QStringLiteral("Trash")};
                   for (int i = 0; i < int(items.size()); ++i) {
                       painter.drawText(20, 36 + 44 * i, items[i]);
                   }
                   painter.setPen(QColor(28, 28, 30));
                   painter.drawText(140, 40, QStringLiteral("The harbour wakes before the town does."));
               }),
         {sidebar},
         {}},
    };
    // The shades of the dark backgrounds drawn.
    const QList<int> backgrounds = {35, 71, 30, 60, 47};
    // Whether a pixel lies inside an area of its shade, not on a smoothed edge.
    const auto plain = [](const QImage& grey, int x, int y) {
        const QRect around = QRect(x - 1, y - 1, 3, 3).intersected(grey.rect());
        for (int v = around.top(); v <= around.bottom(); ++v) {
            for (int u = around.left(); u <= around.right(); ++u) {
                if (grey.constScanLine(v)[u] != grey.constScanLine(y)[x]) {
                    return false;
                }
            }
        }
        return true;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage result = TesseractDarkBackgrounds::inverted(c.grey);
        ASSERT_EQ(result.size(), c.grey.size());
        ASSERT_EQ(result.format(), QImage::Format_Grayscale8);
        // The smoothed edges of an inverted area may go either way.
        QList<QRect> edges;
        for (const QRect& area : c.inverted) {
            edges.append(area.adjusted(-4, -4, 4, 4));
        }
        int wrong = 0;
        for (int y = 0; y < result.height(); ++y) {
            for (int x = 0; x < result.width(); ++x) {
                const QPoint point(x, y);
                const auto in = [&](const QList<QRect>& areas) {
                    return std::any_of(areas.begin(), areas.end(),
                                       [&](const QRect& area) { return area.contains(point); });
                };
                const int before = c.grey.constScanLine(y)[x];
                const int after = result.constScanLine(y)[x];
                // Dark turns light, as light as a page where it was a background, and light dark.
                const bool turned = (before >= 64 || after >= 192) && (before < 224 || after <= 64) &&
                                    (!backgrounds.contains(before) || !plain(c.grey, x, y) || after >= 215);
                const bool same = (before > 64 || after <= 64) && (before < 224 || after >= 224);
                bool right = true;
                if (in(c.inverted)) {
                    right = turned;
                } else if (!in(edges)) {
                    right = in(c.kept) ? same : after == before;
                }
                if (!right) {
                    if (++wrong <= 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << ": " << before << " became " << after;
                    }
                }
            }
        }
        EXPECT_EQ(wrong, 0);
        for (const QPoint& point : c.untouched) {
            EXPECT_EQ(result.pixel(point), c.grey.pixel(point)) << point.x() << "," << point.y();
        }
    }
}

int inkCount(const QImage& grey, int top = 0, int bottom = -1)
{
    int count = 0;
    for (int y = top; y < (bottom < 0 ? grey.height() : bottom); ++y) {
        const uchar* row = grey.constScanLine(y);
        count += int(std::count_if(row, row + grey.width(), [](uchar value) { return value < 128; }));
    }
    return count;
}

// The widest blank run of columns between ink in the rows [top, bottom).
int widestGap(const QImage& grey, int top, int bottom)
{
    int widest = 0;
    int last = -1;
    for (int x = 0; x < grey.width(); ++x) {
        bool ink = false;
        for (int y = top; y < bottom && !ink; ++y) {
            ink = grey.constScanLine(y)[x] < 128;
        }
        if (ink) {
            if (last >= 0) {
                widest = std::max(widest, x - last - 1);
            }
            last = x;
        }
    }
    return widest;
}

TEST(TesseractPageLayoutTest, WideGapsInsideALineAreNarrowedAndNothingElseMoves)
{
    const Page p = page({{QStringLiteral("1843"), QStringLiteral("alice"), QStringLiteral("12.5")},
                         {QStringLiteral("Load average: 0.52, 0.61, 0.58")}},
                        QStringLiteral("DejaVu Sans Mono"), {0, 260, 620});
    const QImage narrowed = TesseractPageLayout::withNarrowedGaps(p.grey, p.lineHeight);
    ASSERT_EQ(narrowed.size(), p.grey.size());
    const int middle = p.grey.height() / 2;
    // The first line's cells come close, every piece of ink kept; the second line is as it was.
    EXPECT_GT(widestGap(p.grey, 0, middle), 3 * p.lineHeight);
    EXPECT_LE(widestGap(narrowed, 0, middle), qRound(TesseractPageLayout::kWideGap * p.lineHeight));
    EXPECT_EQ(inkCount(narrowed, 0, middle), inkCount(p.grey, 0, middle));
    for (int y = middle; y < p.grey.height(); ++y) {
        ASSERT_EQ(0, memcmp(narrowed.constScanLine(y), p.grey.constScanLine(y), size_t(p.grey.width())))
            << "row " << y;
    }
    // The margin before a line's first ink stays.
    EXPECT_EQ(narrowed.copy(0, 0, 20, middle), p.grey.copy(0, 0, 20, middle));
}

// A window frame's edge under a terminal's last lines, cut by the frame's corner marks: the rule and
// its ends at the image's edges go, the text with its dashes stays.
TEST(TesseractPageLayoutTest, RulesAreRemovedAndTextKept)
{
    const Page p = page({{QStringLiteral("Line 0012 — the quick brown fox - jumps")}},
                        QStringLiteral("DejaVu Sans Mono"), {0});
    QImage grey = p.grey;
    const int text = inkCount(grey);
    QPainter painter(&grey);
    painter.fillRect(QRect(0, 50, grey.width(), 3), QColor(20, 20, 20));
    painter.fillRect(QRect(25, 49, 1, 5), QColor(166, 166, 166));
    painter.fillRect(QRect(grey.width() - 26, 49, 1, 5), QColor(166, 166, 166));
    painter.end();
    ASSERT_GT(inkCount(grey), text);
    const QImage cleaned = TesseractPageLayout::withoutRules(grey, p.lineHeight);
    EXPECT_EQ(inkCount(cleaned), text);
    EXPECT_EQ(cleaned.copy(0, 0, grey.width(), 45), p.grey.copy(0, 0, grey.width(), 45));
}

TEST(TesseractPageLayoutTest, GlyphsAreCharacterSizedInkOnly)
{
    const Page p = page({{QStringLiteral("a # }")}}, QStringLiteral("DejaVu Sans Mono"), {0});
    QImage grey = p.grey;
    QPainter painter(&grey);
    // A rule under the text and a dark strip along the bottom: no characters.
    painter.fillRect(QRect(10, 45, 600, 2), Qt::black);
    painter.fillRect(QRect(0, grey.height() - 8, grey.width(), 8), Qt::black);
    painter.end();
    const QList<QRect> glyphs = TesseractPageLayout::glyphBoxes(grey, p.lineHeight);
    ASSERT_EQ(glyphs.size(), 3);
    for (const QRect& glyph : glyphs) {
        EXPECT_LT(glyph.bottom(), 45);
    }
}

} // namespace
