/*
 * Paints white the dark areas that spread in from the image's edges, in up to two rounds. Each
 * round flood-fills, from every seed pixel, the unseen ink within kSpread of the seed's shade,
 * marking it InArea in a per-pixel state. holdsText then looks for a letter-sized light hole in
 * it, and the area is relabelled Kept or Painted. Painted areas turn white in the copy, and the
 * unseen pixels bordering their runs seed the next round; the first round's seeds are the four
 * edges.
 */
#include "Platform/TesseractDesktopMargin.h"

#include "Platform/TesseractInkPieces.h"

#include <QRect>

#include <algorithm>
#include <vector>

namespace {

// A grab holds a window's border at its edge at most, before the desktop behind it: an area held in
// by one painted area is looked at, one held in by two is not.
constexpr int kRounds = 2;

// InArea marks only the area being filled right now, and Kept or Painted records each finished
// area, so no pixel joins two areas.
enum : uchar { Unseen, InArea, Kept, Painted };

// Whether the area (the pixels marked InArea, within its box) encloses a light piece no larger than
// a letter one way or the other: pixels not of the area, joined side by side, that reach no side of
// the area's box.
bool holdsText(const std::vector<uchar>& state, int width, const QRect& box)
{
    // Visited flags cover only the area's box, so the search costs the box's size, not the
    // image's.
    std::vector<uchar> visited(std::size_t(box.width()) * std::size_t(box.height()), 0);
    auto local = [&](int x, int y) {
        return std::size_t(y - box.top()) * std::size_t(box.width()) + std::size_t(x - box.left());
    };
    auto outside = [&](int x, int y) {
        return !visited[local(x, y)] && state[std::size_t(y) * std::size_t(width) + std::size_t(x)] != InArea;
    };
    std::vector<QPoint> stack;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (!outside(x, y)) {
                continue;
            }
            visited[local(x, y)] = 1;
            stack.emplace_back(x, y);
            int left = x;
            int right = x;
            int top = y;
            int bottom = y;
            while (!stack.empty()) {
                const QPoint point = stack.back();
                stack.pop_back();
                left = std::min(left, point.x());
                right = std::max(right, point.x());
                top = std::min(top, point.y());
                bottom = std::max(bottom, point.y());
                const auto reach = [&](int u, int v) {
                    if (outside(u, v)) {
                        visited[local(u, v)] = 1;
                        stack.emplace_back(u, v);
                    }
                };
                if (point.x() > box.left()) {
                    reach(point.x() - 1, point.y());
                }
                if (point.x() < box.right()) {
                    reach(point.x() + 1, point.y());
                }
                if (point.y() > box.top()) {
                    reach(point.x(), point.y() - 1);
                }
                if (point.y() < box.bottom()) {
                    reach(point.x(), point.y() + 1);
                }
            }
            // A light piece whose bounds touch a side of the box may run on beyond it, so it is no
            // hole.
            const bool enclosed =
                left > box.left() && right < box.right() && top > box.top() && bottom < box.bottom();
            if (enclosed &&
                std::min(right - left + 1, bottom - top + 1) <= TesseractDesktopMargin::kLargestLetter) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

QImage TesseractDesktopMargin::erased(const QImage& grey)
{
    QImage result = grey.convertToFormat(QImage::Format_Grayscale8);
    const int width = result.width();
    const int height = result.height();
    if (result.isNull()) {
        return result;
    }
    uchar* bits = result.bits();
    const qsizetype stride = result.bytesPerLine();
    std::vector<uchar> state(std::size_t(width) * std::size_t(height), Unseen);
    auto at = [&](int x, int y) { return std::size_t(y) * std::size_t(width) + std::size_t(x); };
    // Every edge pixel is a seed; the corners appear twice, and the second is skipped because
    // joins no longer finds it Unseen.
    std::vector<QPoint> seeds;
    for (int x = 0; x < width; ++x) {
        seeds.emplace_back(x, 0);
        seeds.emplace_back(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        seeds.emplace_back(0, y);
        seeds.emplace_back(width - 1, y);
    }
    // An area as its runs of pixels along rows, [left, right) on row y.
    struct Run {
        int y;
        int left;
        int right;
    };
    std::vector<Run> runs;
    std::vector<QPoint> stack;
    for (int round = 0; round < kRounds && !seeds.empty(); ++round) {
        std::vector<QPoint> next;
        for (const QPoint seed : seeds) {
            // The area's shade is the seed's own: with kSpread 16, a seed of 40 takes in ink from
            // 24 to 56, so a border of another shade stops the fill.
            const int shade = bits[seed.y() * stride + seed.x()];
            const auto joins = [&](int x, int y) {
                const int value = bits[y * stride + x];
                return state[at(x, y)] == Unseen && TesseractInkPieces::isInk(uchar(value)) &&
                       std::abs(value - shade) <= kSpread;
            };
            if (!joins(seed.x(), seed.y())) {
                continue;
            }
            runs.clear();
            stack.assign(1, seed);
            QRect box(seed, seed);
            while (!stack.empty()) {
                const QPoint point = stack.back();
                stack.pop_back();
                const int y = point.y();
                // A point may be pushed more than once or filled by an earlier run, so it is
                // checked again when popped.
                if (!joins(point.x(), y)) {
                    continue;
                }
                int left = point.x();
                int right = point.x() + 1;
                while (left > 0 && joins(left - 1, y)) {
                    --left;
                }
                while (right < width && joins(right, y)) {
                    ++right;
                }
                std::fill(state.begin() + std::ptrdiff_t(at(left, y)),
                          state.begin() + std::ptrdiff_t(at(right, y)), uchar(InArea));
                runs.push_back({y, left, right});
                box = box.united(QRect(left, y, right - left, 1));
                for (const int row : {y - 1, y + 1}) {
                    if (row < 0 || row >= height) {
                        continue;
                    }
                    for (int x = left; x < right; ++x) {
                        if (joins(x, row)) {
                            stack.emplace_back(x, row);
                            // Only one point per joining stretch of the neighbouring row is
                            // pushed; the run scan fills the rest.
                            while (x + 1 < right && joins(x + 1, row)) {
                                ++x;
                            }
                        }
                    }
                }
            }
            // holdsText reads the InArea marks, so it must run before the runs are relabelled;
            // relabelling then keeps the next area's test from seeing this one.
            const bool text = holdsText(state, width, box);
            for (const Run& run : runs) {
                std::fill(state.begin() + std::ptrdiff_t(at(run.left, run.y)),
                          state.begin() + std::ptrdiff_t(at(run.right, run.y)), uchar(text ? Kept : Painted));
            }
            if (text) {
                continue;
            }
            // What the area held in reaches the edge now: the pixels beside its runs.
            for (const Run& run : runs) {
                // The image changes only here; a Kept area keeps its pixels.
                std::fill_n(bits + run.y * stride + run.left, run.right - run.left, uchar(255));
                // Neighbours are taken from one column before the run up to its exclusive end, so
                // diagonal pixels seed too.
                for (const int row : {run.y - 1, run.y + 1}) {
                    for (int x = std::max(0, run.left - 1);
                         row >= 0 && row < height && x <= run.right && x < width; ++x) {
                        // Only unseen pixels seed the next round; light ones among them are turned
                        // away by joins there.
                        if (state[at(x, row)] == Unseen) {
                            next.emplace_back(x, row);
                        }
                    }
                }
                for (const int x : {run.left - 1, run.right}) {
                    if (x >= 0 && x < width && state[at(x, run.y)] == Unseen) {
                        next.emplace_back(x, run.y);
                    }
                }
            }
        }
        // After kRounds rounds the remaining seeds are dropped, so an area reached only through
        // two painted areas stays.
        seeds = std::move(next);
    }
    return result;
}
