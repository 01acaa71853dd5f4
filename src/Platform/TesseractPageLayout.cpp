#include "Platform/TesseractPageLayout.h"

#include "Platform/TesseractInkPieces.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <vector>

namespace {

bool isInk(uchar value)
{
    return TesseractInkPieces::isInk(value);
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
    // Its lines across the whole width.
    std::vector<Line> lines;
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

// Where the ink of a line begins within the columns [left, right), or -1 without ink there.
int inkLeft(const QImage& grey, const Line& line, int left, int right)
{
    int first = -1;
    for (int y = line.top; y < line.bottom; ++y) {
        const uchar* row = grey.constScanLine(y);
        const int end = first < 0 ? right : first;
        for (int x = left; x < end; ++x) {
            if (isInk(row[x])) {
                first = x;
                break;
            }
        }
    }
    return first;
}

// How far into a column its text may start off where its other lines start: a paragraph's first
// line is indented by two em at most.
constexpr int kMaxIndent = 3;

// Whether a line of a stretch of columns starts in some column well to the right of where that
// column's other lines start: the buttons at the end of a title bar, a toolbar's tools, a centred
// heading. Wrapped text starts each line at its column's edge. Such a line at the top or the
// bottom of the columns is read across with its neighbours: split into the columns, a title bar
// came back as the left column's first line and its buttons as the right one's.
bool startsOffColumns(const QImage& grey, const Stretch& stretch, std::size_t index, int lineHeight)
{
    int left = 0;
    for (std::size_t i = 0; i <= stretch.gutters.size(); ++i) {
        const int right = i < stretch.gutters.size() ? stretch.gutters[i].left : grey.width();
        std::vector<int> starts;
        for (std::size_t other = 0; other < stretch.lines.size(); ++other) {
            const int start = other == index ? -1 : inkLeft(grey, stretch.lines[other], left, right);
            if (start >= 0) {
                starts.push_back(start);
            }
        }
        const int start = inkLeft(grey, stretch.lines[index], left, right);
        if (!starts.empty() && start >= 0) {
            std::nth_element(starts.begin(), starts.begin() + std::ptrdiff_t(starts.size() / 2),
                             starts.end());
            if (start > starts[starts.size() / 2] + kMaxIndent * lineHeight) {
                return true;
            }
        }
        if (i < stretch.gutters.size()) {
            left = stretch.gutters[i].right;
        }
    }
    return false;
}

// The stretch with the lines [first, last) only, and the gutters those lines have in common.
Stretch part(const QImage& grey, const Stretch& stretch, std::size_t first, std::size_t last, int lineHeight)
{
    Stretch piece{stretch.lines[first].top, stretch.lines[last - 1].bottom, {}, false, {}};
    piece.lines.assign(stretch.lines.begin() + std::ptrdiff_t(first),
                       stretch.lines.begin() + std::ptrdiff_t(last));
    for (std::size_t i = 0; i < piece.lines.size(); ++i) {
        const std::vector<Span> spans = blankSpans(grey, piece.lines[i].top, piece.lines[i].bottom);
        piece.gutters =
            guttersAmong(i == 0 ? spans : intersection(piece.gutters, spans), grey.width(), lineHeight);
    }
    if (!piece.gutters.empty()) {
        piece.columns = readAsColumns(grey, piece, lineHeight);
    }
    return piece;
}

// The stretch with the lines at its top and bottom that are no part of its columns left out, as
// the range [first, last) of its lines. Such a line either starts well off a column's edge, or
// is the only line with ink in one of its columns: a status at the end of a title bar made a
// column of its own beside the right margin of the text below, and the text was read across.
std::pair<std::size_t, std::size_t> columnLines(const QImage& grey, const Stretch& stretch, int lineHeight)
{
    std::size_t first = 0;
    std::size_t last = stretch.lines.size();
    if (stretch.gutters.empty()) {
        return {first, last};
    }
    while (last - first > 2) {
        const Stretch current = part(grey, stretch, first, last, lineHeight);
        if (current.columns) {
            if (startsOffColumns(grey, current, 0, lineHeight)) {
                ++first;
            } else if (startsOffColumns(grey, current, current.lines.size() - 1, lineHeight)) {
                --last;
            } else {
                break;
            }
        } else if (part(grey, stretch, first + 1, last, lineHeight).columns) {
            ++first;
        } else if (part(grey, stretch, first, last - 1, lineHeight).columns) {
            --last;
        } else {
            break;
        }
    }
    return {first, last};
}

// The parts of an image without boundaries to read one after the other: its columns of text side by
// side, or the whole width.
QList<QRect> columnRegions(const QImage& grey, int lineHeight)
{
    const int width = grey.width();
    const int height = grey.height();
    // Lines across the whole width, grouped into stretches by their common gutters. A line of the
    // left column and one of the right one at the same height are one line here, and where the
    // columns' lines don't line up, several lines of each are.
    std::vector<Stretch> stretches;
    for (const Line& line : linesIn(grey, grey.rect(), 1)) {
        const std::vector<Span> spans = blankSpans(grey, line.top, line.bottom);
        const std::vector<Span> own = guttersAmong(spans, width, lineHeight);
        if (!stretches.empty() && !stretches.back().gutters.empty()) {
            const std::vector<Span> common =
                guttersAmong(intersection(stretches.back().gutters, spans), width, lineHeight);
            // A line with gutters of its own continues the stretch only through one of them: then
            // its columns are the stretch's. The first line of two columns under a title bar shared
            // no more than its margin with the gap between the bar's title and its buttons, and
            // was read across with the bar.
            const bool sameColumns = own.empty() || !intersection(stretches.back().gutters, own).empty();
            if (!common.empty() && sameColumns) {
                stretches.back().bottom = line.bottom;
                stretches.back().gutters = common;
                stretches.back().lines.push_back(line);
                continue;
            }
        }
        stretches.push_back({line.top, line.bottom, own, false, {line}});
    }
    std::vector<Stretch> grouped;
    for (const Stretch& stretch : stretches) {
        const auto [first, last] = columnLines(grey, stretch, lineHeight);
        const std::size_t count = stretch.lines.size();
        if (first > 0) {
            grouped.push_back(part(grey, stretch, 0, first, lineHeight));
            grouped.back().columns = false;
        }
        grouped.push_back(part(grey, stretch, first, last, lineHeight));
        if (last < count) {
            grouped.push_back(part(grey, stretch, last, count, lineHeight));
            grouped.back().columns = false;
        }
    }
    stretches = std::move(grouped);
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

// A straight cut along a boundary: at row (column) `at`, from `from` to `to` across (down).
struct Cut {
    int at = 0;
    int from = 0;
    int to = 0;
};

struct Cuts {
    std::vector<Cut> across;
    std::vector<Cut> down;
};

// A cut along each side of each boundary: both sides of a thin line cut alike, and leave nothing
// to read between them.
Cuts cutsAlong(const QList<QRect>& boundaries)
{
    Cuts cuts;
    for (const QRect& area : boundaries) {
        cuts.across.push_back({area.top(), area.left(), area.right()});
        cuts.across.push_back({area.bottom() + 1, area.left(), area.right()});
        cuts.down.push_back({area.left(), area.top(), area.bottom()});
        cuts.down.push_back({area.right() + 1, area.top(), area.bottom()});
    }
    return cuts;
}

// Whether a piece of ink is the size of a character or a mark: not a rule, a strip or a picture.
bool isGlyph(const QRect& box, int lineHeight)
{
    return box.width() * box.height() >= 4 && box.height() <= 2 * lineHeight && box.width() <= 3 * lineHeight;
}

// The box of the ink in the area; null without ink.
QRect inkBox(const QImage& grey, const QRect& area)
{
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        const uchar* first = std::find_if(row + area.left(), row + area.right() + 1, isInk);
        if (first == row + area.right() + 1) {
            continue;
        }
        const int right = int(std::find_if(std::make_reverse_iterator(row + area.right() + 1),
                                           std::make_reverse_iterator(first), isInk)
                                  .base() -
                              row) -
                          1;
        box = box.united(QRect(QPoint(int(first - row), y), QPoint(right, y)));
    }
    return box;
}

// Whether a text line straddles the row `y`: it has ink both above and at or below it.
bool straddles(const std::vector<Line>& lines, int y)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const Line& line) { return line.top < y && line.bottom > y; });
}

// The rows at which the cuts across part the area: through no text, between text above and below,
// and across the text lines next to them, but for a line height either side (a speck a window's
// corner left). Where the cut has a text line on one side only and marks on the other, the ticks on a
// window frame's handle below the text, it spans that line; the marks alone are no text to read.
std::vector<int> rowsParted(const QImage& text, const std::vector<Line>& lines, const QRect& area,
                            const std::vector<Cut>& cuts, int lineHeight)
{
    std::vector<int> rows;
    for (const Cut& cut : cuts) {
        if (cut.at <= area.top() || cut.at > area.bottom() || straddles(lines, cut.at)) {
            continue;
        }
        const auto above = std::find_if(lines.rbegin(), lines.rend(),
                                        [&](const Line& line) { return line.bottom <= cut.at; });
        const auto below =
            std::find_if(lines.begin(), lines.end(), [&](const Line& line) { return line.top >= cut.at; });
        // Looked for only where a side has no text line: a scan of the area's ink per cut.
        const auto marksAbove = [&] {
            return !inkBox(text, QRect(QPoint(area.left(), area.top()), QPoint(area.right(), cut.at - 1)))
                        .isNull();
        };
        const auto marksBelow = [&] {
            return !inkBox(text, QRect(QPoint(area.left(), cut.at), area.bottomRight())).isNull();
        };
        const auto spans = [&](const Line& line) {
            return cut.from <= line.left + lineHeight && cut.to + 1 >= line.right - lineHeight;
        };
        const bool parts = above != lines.rend() && below != lines.end()
                               ? spans(*above) && spans(*below)
                               : (above != lines.rend() && spans(*above) && marksBelow()) ||
                                     (below != lines.end() && spans(*below) && marksAbove());
        if (parts) {
            rows.push_back(cut.at);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Whether the lines on two sides of a boundary down stand in the same rows, as a table's cells do
// with rules between its columns: three in four of the lines of the side with fewer have a line on
// the other side at their height. A side panel's items stand at their own pitch beside the text.
bool inRows(const std::vector<Line>& a, const std::vector<Line>& b, int lineHeight)
{
    const std::vector<Line>& fewer = a.size() <= b.size() ? a : b;
    const std::vector<Line>& more = a.size() <= b.size() ? b : a;
    const int slack = std::max(1, lineHeight / 4);
    const auto matched = std::count_if(fewer.begin(), fewer.end(), [&](const Line& line) {
        return std::any_of(more.begin(), more.end(), [&](const Line& other) {
            return std::abs(other.top - line.top) <= slack && std::abs(other.bottom - line.bottom) <= slack;
        });
    });
    return 4 * matched >= 3 * qsizetype(fewer.size());
}

// The reading regions of an area, from its text ink only. It is cut first into parts top to bottom
// along boundaries across its text (a bar, the rule under a title bar, the rows of a table drawn as
// a grid); else along the first boundary down beside which two text lines at least lie on either
// side (a side panel beside the content), into the rows above it, the panels left and right of it,
// and the rows below it; each part read in its own way. A boundary down between single lines, a
// table's cells in a row, or between lines that stand in the same rows, a table's columns, cuts
// nothing: the rows are read across.
void regionsIn(const QImage& text, int lineHeight, const QRect& area, const Cuts& cuts, QList<QRect>& regions)
{
    const std::vector<Line> lines = linesIn(text, area, lineHeight);
    if (lines.empty()) {
        return;
    }
    std::vector<QRect> parts;
    for (const int y : rowsParted(text, lines, area, cuts.across, lineHeight)) {
        const int top = parts.empty() ? area.top() : parts.back().bottom() + 1;
        parts.emplace_back(QPoint(area.left(), top), QPoint(area.right(), y - 1));
    }
    if (!parts.empty()) {
        parts.emplace_back(QPoint(area.left(), parts.back().bottom() + 1), area.bottomRight());
    }
    std::vector<Cut> down = cuts.down;
    std::sort(down.begin(), down.end(), [](const Cut& a, const Cut& b) { return a.at < b.at; });
    for (const Cut& cut : down) {
        if (!parts.empty()) {
            break;
        }
        // A line across either end of the cut is left to the rows above or below it.
        int top = std::max(cut.from, area.top());
        int bottom = std::min(cut.to, area.bottom());
        for (const Line& line : lines) {
            if (line.top < top && line.bottom > top) {
                top = line.bottom;
            }
            if (line.top <= bottom && line.bottom > bottom + 1) {
                bottom = std::min(bottom, line.top - 1);
            }
        }
        if (cut.at <= area.left() || cut.at > area.right() || top > bottom ||
            !inkBox(text, QRect(cut.at, top, 1, bottom - top + 1)).isNull()) {
            continue;
        }
        const QRect left(QPoint(area.left(), top), QPoint(cut.at - 1, bottom));
        const QRect right(QPoint(cut.at, top), QPoint(area.right(), bottom));
        const std::vector<Line> leftLines = linesIn(text, left, lineHeight);
        const std::vector<Line> rightLines = linesIn(text, right, lineHeight);
        if (leftLines.size() < 2 || rightLines.size() < 2 || inRows(leftLines, rightLines, lineHeight)) {
            continue;
        }
        if (top > area.top()) {
            parts.emplace_back(area.topLeft(), QPoint(area.right(), top - 1));
        }
        parts.push_back(left);
        parts.push_back(right);
        if (bottom < area.bottom()) {
            parts.emplace_back(QPoint(area.left(), bottom + 1), area.bottomRight());
        }
    }
    if (parts.empty()) {
        for (const QRect& region : columnRegions(text.copy(area), lineHeight)) {
            regions.append(region.translated(area.topLeft()));
        }
        return;
    }
    for (const QRect& part : parts) {
        regionsIn(text, lineHeight, part, cuts, regions);
    }
}

// The image with only the ink of characters and marks: a speck, a strip of desktop, a picture or
// the edge of another window left in a grab is no text to lay out.
QImage textInk(const QImage& grey, int lineHeight)
{
    QImage text(grey.size(), QImage::Format_Grayscale8);
    text.fill(255);
    const TesseractInkPieces pieces = TesseractInkPieces::of(grey);
    for (std::size_t i = 0; i < pieces.runs.size(); ++i) {
        if (isGlyph(pieces.boxes[std::size_t(pieces.piece[i])], lineHeight)) {
            const TesseractInkPieces::Run& run = pieces.runs[i];
            std::fill_n(text.scanLine(run.y) + run.left, run.right - run.left, uchar(0));
        }
    }
    return text;
}

} // namespace

QList<QRect> TesseractPageLayout::readingRegions(const QImage& grey, int lineHeight,
                                                 const QList<QRect>& lines, const QList<QRect>& darkAreas)
{
    if (lineHeight <= 0 || grey.width() == 0 || grey.height() == 0) {
        return {grey.rect()};
    }
    const QImage text = textInk(grey, lineHeight);
    QList<QRect> parts;
    regionsIn(text, lineHeight, grey.rect(), cutsAlong(lines + darkAreas), parts);
    // Parts read across one above the other, with nothing to read between them, are read as one:
    // the engine reads fewer, larger parts faster. A dark bar is read by itself: read with the title
    // bar of a window's frame above it, the bar made the engine read the title bar's buttons as
    // letters.
    const auto sideBetween = [&](const QRect& above, const QRect& below) {
        const auto between = [&](int row) { return row > above.bottom() && row <= below.top(); };
        return std::any_of(darkAreas.begin(), darkAreas.end(), [&](const QRect& area) {
            const bool across = area.left() <= below.right() && area.right() >= below.left();
            return across && (between(area.top()) || between(area.bottom() + 1));
        });
    };
    QList<QRect> regions;
    for (const QRect& part : parts) {
        const bool below = !regions.isEmpty() && regions.last().left() == part.left() &&
                           regions.last().width() == part.width() && regions.last().bottom() < part.top();
        if (below && !sideBetween(regions.last(), part) &&
            inkBox(text, QRect(QPoint(part.left(), regions.last().bottom() + 1),
                               QPoint(part.right(), part.top() - 1)))
                .isNull()) {
            regions.last() = regions.last().united(part);
        } else {
            regions.append(part);
        }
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
    const TesseractInkPieces pieces = TesseractInkPieces::of(grey);
    QList<QRect> glyphs;
    for (std::size_t i = 0; i < pieces.runs.size(); ++i) {
        const QRect& box = pieces.boxes[i];
        if (pieces.piece[i] == int(i) && isGlyph(box, lineHeight)) {
            glyphs.append(box);
        }
    }
    return glyphs;
}

QImage TesseractPageLayout::withoutRules(const QImage& grey, int lineHeight)
{
    QImage result = grey.convertToFormat(QImage::Format_Grayscale8);
    if (lineHeight <= 0) {
        return result;
    }
    const TesseractInkPieces pieces = TesseractInkPieces::of(result);
    const int thickest = std::max(2, lineHeight / 4);
    std::vector<bool> rule(pieces.runs.size(), false);
    for (std::size_t i = 0; i < pieces.runs.size(); ++i) {
        const QRect& box = pieces.boxes[i];
        // A rule's ends beyond a window frame's corner marks reach the image's edge.
        const bool atEdge = box.left() == 0 || box.right() == result.width() - 1;
        rule[i] = pieces.piece[i] == int(i) && box.height() <= thickest &&
                  (box.width() >= 8 * lineHeight || (atEdge && box.width() >= lineHeight));
    }
    for (std::size_t i = 0; i < pieces.runs.size(); ++i) {
        if (rule[std::size_t(pieces.piece[i])]) {
            const TesseractInkPieces::Run& run = pieces.runs[i];
            std::fill_n(result.scanLine(run.y) + run.left, run.right - run.left, uchar(255));
        }
    }
    return result;
}
