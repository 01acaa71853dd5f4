#include "Platform/TesseractPageLayout.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

bool isInk(uchar value)
{
    return value < 128;
}

// Ink and the faint edges smoothing gives it: what must move along with a character.
bool isMark(uchar value)
{
    return value < 192;
}

// A run of columns [left, right).
struct Span {
    int left = 0;
    int right = 0;
    int width() const { return right - left; }
};

// A run of rows [top, bottom) with ink in every row, and its ink's extent across.
struct Line {
    int top = 0;
    int bottom = 0;
    int left = 0;
    int right = 0;
    // The widest run of blank columns between its first and last ink.
    int widestGap = 0;
};

int widestGap(const QImage& grey, const Line& line)
{
    std::vector<bool> ink(std::size_t(line.right - line.left), false);
    for (int y = line.top; y < line.bottom; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = line.left; x < line.right; ++x) {
            if (isInk(row[x])) {
                ink[std::size_t(x - line.left)] = true;
            }
        }
    }
    int widest = 0;
    int run = 0;
    for (bool column : ink) {
        run = column ? 0 : run + 1;
        widest = std::max(widest, run);
    }
    return widest;
}

// The text lines in the area: runs of rows with ink, ignoring specks shorter than a third of a line.
std::vector<Line> linesIn(const QImage& grey, QRect area, int lineHeight, bool (*marked)(uchar) = isInk)
{
    std::vector<Line> lines;
    Line line;
    bool open = false;
    for (int y = area.top(); y <= area.bottom() + 1; ++y) {
        int left = -1;
        int right = -1;
        if (y <= area.bottom()) {
            const uchar* row = grey.constScanLine(y);
            for (int x = area.left(); x <= area.right(); ++x) {
                if (marked(row[x])) {
                    left = left < 0 ? x : left;
                    right = x + 1;
                }
            }
        }
        if (left >= 0) {
            if (!open) {
                line = {y, y + 1, left, right};
                open = true;
            } else {
                line.bottom = y + 1;
                line.left = std::min(line.left, left);
                line.right = std::max(line.right, right);
            }
        } else if (open) {
            open = false;
            if (3 * (line.bottom - line.top) >= lineHeight) {
                line.widestGap = widestGap(grey, line);
                lines.push_back(line);
            }
        }
    }
    return lines;
}

// The columns without ink across the rows [top, bottom), as spans.
std::vector<Span> blankSpans(const QImage& grey, int top, int bottom, bool (*marked)(uchar) = isInk)
{
    std::vector<bool> ink(grey.width(), false);
    for (int y = top; y < bottom; ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x) {
            if (marked(row[x])) {
                ink[x] = true;
            }
        }
    }
    std::vector<Span> spans;
    for (int x = 0; x < grey.width();) {
        if (ink[x]) {
            ++x;
            continue;
        }
        const int left = x;
        while (x < grey.width() && !ink[x]) {
            ++x;
        }
        spans.push_back({left, x});
    }
    return spans;
}

// A stretch of text lines that share the same gutters: blank runs of columns at least a line
// height wide between ink on both sides, through every one of its lines.
struct Stretch {
    int top = 0;
    int bottom = 0;
    std::vector<Span> gutters;
    // Read as columns side by side rather than across.
    bool columns = false;
};

std::vector<Span> guttersAmong(const std::vector<Span>& spans, int width, int lineHeight)
{
    std::vector<Span> gutters;
    for (const Span& span : spans) {
        if (span.left > 0 && span.right < width && span.width() >= lineHeight) {
            gutters.push_back(span);
        }
    }
    return gutters;
}

std::vector<Span> intersection(const std::vector<Span>& a, const std::vector<Span>& b)
{
    std::vector<Span> both;
    for (const Span& first : a) {
        for (const Span& second : b) {
            const Span common{std::max(first.left, second.left), std::min(first.right, second.right)};
            if (common.width() > 0) {
                both.push_back(common);
            }
        }
    }
    return both;
}

// A column of a page: wide, most of its lines run across most of it, as wrapped text does, and
// its words are set apart by word spaces only. A column of a table is narrow, or holds cells of
// differing widths, or cells far apart.
bool isTextColumn(const std::vector<Line>& lines, int lineHeight)
{
    if (lines.size() < 2) {
        return false;
    }
    int left = lines.front().left;
    int right = lines.front().right;
    for (const Line& line : lines) {
        left = std::min(left, line.left);
        right = std::max(right, line.right);
    }
    const int width = right - left;
    if (width < 10 * lineHeight) {
        return false;
    }
    const auto full = std::count_if(lines.begin(), lines.end(), [&](const Line& line) {
        return 10 * (line.right - line.left) >= 6 * width;
    });
    const auto spread = std::count_if(lines.begin(), lines.end(),
                                      [&](const Line& line) { return 2 * line.widestGap > 3 * lineHeight; });
    return 2 * full >= qsizetype(lines.size()) && 10 * spread <= qsizetype(lines.size());
}

bool readAsColumns(const QImage& grey, const Stretch& stretch, int lineHeight)
{
    if (stretch.gutters.empty()) {
        return false;
    }
    std::vector<std::vector<Line>> columns;
    int left = 0;
    for (qsizetype i = 0; i <= qsizetype(stretch.gutters.size()); ++i) {
        const int right = i < qsizetype(stretch.gutters.size()) ? stretch.gutters[i].left : grey.width();
        columns.push_back(
            linesIn(grey, QRect(left, stretch.top, right - left, stretch.bottom - stretch.top), lineHeight));
        if (i < qsizetype(stretch.gutters.size())) {
            left = stretch.gutters[i].right;
        }
    }
    if (std::any_of(columns.begin(), columns.end(),
                    [](const std::vector<Line>& lines) { return lines.size() < 2; })) {
        return false;
    }
    // Only columns of text are read one after the other: the cells of a table belong to their
    // rows, however far apart.
    return std::all_of(columns.begin(), columns.end(),
                       [&](const std::vector<Line>& lines) { return isTextColumn(lines, lineHeight); });
}

} // namespace

QList<QRect> TesseractPageLayout::readingRegions(const QImage& grey, int lineHeight)
{
    const int width = grey.width();
    const int height = grey.height();
    if (lineHeight <= 0 || width == 0 || height == 0) {
        return {grey.rect()};
    }
    // Lines across the whole width, grouped into stretches by their common gutters. A line of the
    // left column and one of the right one at the same height are one line here, and where the
    // columns' lines don't line up, several lines of each are.
    std::vector<Stretch> stretches;
    for (const Line& line : linesIn(grey, grey.rect(), 1)) {
        const std::vector<Span> spans = blankSpans(grey, line.top, line.bottom);
        if (!stretches.empty() && !stretches.back().gutters.empty()) {
            const std::vector<Span> common =
                guttersAmong(intersection(stretches.back().gutters, spans), width, lineHeight);
            if (!common.empty()) {
                stretches.back().bottom = line.bottom;
                stretches.back().gutters = common;
                continue;
            }
        }
        stretches.push_back({line.top, line.bottom, guttersAmong(spans, width, lineHeight)});
    }
    for (Stretch& stretch : stretches) {
        stretch.columns = readAsColumns(grey, stretch, lineHeight);
    }
    // Stretches read across are joined with their neighbours read across; each part reaches to
    // the middle of the blank rows between it and the next.
    QList<QRect> regions;
    int top = 0;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const bool last = i + 1 == stretches.size();
        if (!last && !stretches[i].columns && !stretches[i + 1].columns) {
            continue;
        }
        const int bottom = last ? height : (stretches[i].bottom + stretches[i + 1].top + 1) / 2;
        if (!stretches[i].columns) {
            regions.append(QRect(0, top, width, bottom - top));
        } else {
            int left = 0;
            for (const Span& gutter : stretches[i].gutters) {
                const int cut = (gutter.left + gutter.right) / 2;
                regions.append(QRect(left, top, cut - left, bottom - top));
                left = cut;
            }
            regions.append(QRect(left, top, width - left, bottom - top));
        }
        top = bottom;
    }
    if (regions.isEmpty()) {
        regions.append(grey.rect());
    }
    return regions;
}

QImage TesseractPageLayout::withNarrowedGaps(const QImage& grey, int lineHeight)
{
    QImage narrowed = grey.convertToFormat(QImage::Format_Grayscale8);
    if (lineHeight <= 0) {
        return narrowed;
    }
    const int limit = qRound(kWideGap * lineHeight);
    for (const Line& line : linesIn(grey, grey.rect(), 1, isMark)) {
        // The middle of a wide gap goes; its edges, where the neighbouring characters' faint
        // outlines lie, stay. The line's end is made up with copies of a blank column.
        std::vector<bool> drop(std::size_t(grey.width()), false);
        int blank = -1;
        for (const Span& span : blankSpans(grey, line.top, line.bottom, isMark)) {
            if (span.left > line.left && span.right < line.right && span.width() > limit) {
                const int keep = lineHeight / 2;
                std::fill(drop.begin() + span.left + keep, drop.begin() + span.right - (lineHeight - keep),
                          true);
                blank = (span.left + span.right) / 2;
            }
        }
        if (blank < 0) {
            continue;
        }
        std::vector<int> columns;
        for (int x = 0; x < grey.width(); ++x) {
            if (!drop[std::size_t(x)]) {
                columns.push_back(x);
            }
        }
        columns.resize(std::size_t(grey.width()), blank);
        for (int y = line.top; y < line.bottom; ++y) {
            const uchar* source = grey.constScanLine(y);
            uchar* target = narrowed.scanLine(y);
            for (int x = 0; x < grey.width(); ++x) {
                target[x] = source[columns[std::size_t(x)]];
            }
        }
    }
    return narrowed;
}

QList<QRect> TesseractPageLayout::glyphBoxes(const QImage& grey, int lineHeight)
{
    // Runs of ink row by row, joined into pieces where they touch (diagonals too).
    struct Run {
        int y;
        int left;
        int right;
    };
    std::vector<Run> runs;
    std::vector<int> parent;
    auto root = [&](int i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    std::size_t previousStart = 0;
    std::size_t previousEnd = 0;
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        const std::size_t start = runs.size();
        for (int x = 0; x < grey.width();) {
            if (!isInk(row[x])) {
                ++x;
                continue;
            }
            const int left = x;
            while (x < grey.width() && isInk(row[x])) {
                ++x;
            }
            const int index = int(runs.size());
            runs.push_back({y, left, x});
            parent.push_back(index);
            for (std::size_t j = previousStart; j < previousEnd; ++j) {
                if (runs[j].left <= x && runs[j].right >= left) {
                    const int a = root(int(j));
                    const int b = root(index);
                    if (a != b) {
                        parent[b] = a;
                    }
                }
            }
        }
        previousStart = start;
        previousEnd = runs.size();
    }
    std::vector<QRect> boxes(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const QRect run(QPoint(runs[i].left, runs[i].y), QPoint(runs[i].right - 1, runs[i].y));
        QRect& box = boxes[root(int(i))];
        box = box.isNull() ? run : box.united(run);
    }
    QList<QRect> glyphs;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const QRect& box = boxes[i];
        if (parent[i] != int(i) || box.width() * box.height() < 4) {
            continue;
        }
        if (box.height() <= 2 * lineHeight && box.width() <= 3 * lineHeight) {
            glyphs.append(box);
        }
    }
    return glyphs;
}
