/*
 * Provides the image matching behind scroll captures, using two kinds of data. Grey planes keep
 * every row but squeeze the width; they are compared by normalised absolute difference and
 * searched by coarse-then-fine template matching (measureAdvance and the builder). Hashed frames
 * carry one hash per row, and every equal hash is confirmed pixel by pixel before it counts; they
 * serve the exact tests (joinWithin, verifiedJoin, overlapIdentical, unscrolledBands). Those tests
 * retry with a side strip of edgeColumns left out, so a scrollbar thumb that moves does not spoil
 * a match. stitch feeds the frames in order to ScrollStitchBuilder and returns what its finish
 * gives.
 */
#include "Extensions/ScrollStitchEngine.h"

#include "Extensions/ScrollStitchBuilder.h"

#include <algorithm>
#include <cmath>
#include <limits>

QString ScrollStitchEngine::StitchError::description() const
{
    return QStringLiteral("Failed to stitch scroll capture frames.");
}

// Returns none for an empty image, for maxColumns below 1, or when scaling does not give the
// expected size. Example: a 2000×900 image with maxColumns 400 gives a 400×900 plane of grey
// values from 0 to 255.
std::optional<ScrollStitchEngine::GrayPlane> ScrollStitchEngine::grayPlane(const QImage& image,
                                                                           int maxColumns)
{
    if (image.width() < 1 || image.height() < 1 || maxColumns < 1) {
        return std::nullopt;
    }
    // The width is never enlarged: an image narrower than maxColumns keeps its own width.
    const int columns = std::min(image.width(), maxColumns);
    const int height = image.height();
    // Only the width shrinks; every row is kept so advances are measured to the pixel row.
    const QImage squeezed = image.scaled(columns, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                .convertToFormat(QImage::Format_Grayscale8);
    if (squeezed.isNull() || squeezed.width() != columns || squeezed.height() != height) {
        return std::nullopt;
    }
    GrayPlane plane;
    plane.width = columns;
    plane.height = height;
    // Rows are packed one after another, with row y starting at y * columns, which lets sad read
    // several rows as one run.
    plane.rows.resize(static_cast<qsizetype>(columns) * height);
    float* out = plane.rows.data();
    for (int y = 0; y < height; ++y) {
        const uchar* line = squeezed.constScanLine(y);
        for (int x = 0; x < columns; ++x) {
            *out++ = static_cast<float>(line[x]);
        }
    }
    return plane;
}

// Mean absolute grey difference of one row, from 0 to 255. It reads a.width values from each
// plane, so callers keep the widths equal and the row inside both planes.
float ScrollStitchEngine::rowDiff(const GrayPlane& a, const GrayPlane& b, int row)
{
    const float* ra = a.row(row);
    const float* rb = b.row(row);
    float sum = 0;
    for (int x = 0; x < a.width; ++x) {
        sum += std::fabs(ra[x] - rb[x]);
    }
    return sum / static_cast<float>(a.width);
}

// Counts the rows from the top, then from the bottom, whose difference between the two frames
// stays below the threshold. Each count is capped at a third of the height, so a 900-row frame
// keeps at least 300 rows between the bands. Planes of different size, or fewer than 3 rows, give
// no bands.
std::pair<int, int> ScrollStitchEngine::staticBands(const GrayPlane& a, const GrayPlane& b, float threshold)
{
    if (a.width != b.width || a.height != b.height || a.height < 3 || a.width < 1) {
        return {0, 0};
    }
    const int cap = a.height / 3;
    int top = 0;
    while (top < cap && rowDiff(a, b, top) < threshold) {
        ++top;
    }
    int bottom = 0;
    while (bottom < cap && rowDiff(a, b, a.height - 1 - bottom) < threshold) {
        ++bottom;
    }
    return {top, bottom};
}

// Sum of absolute differences over rows × width values, divided by rows · width · 255, so it runs
// from 0 to 1. A black template against white rows gives 1. Because rows are packed, equal widths
// make the two runs line up row for row.
float ScrollStitchEngine::sad(const GrayPlane& templatePlane, int templateStart, int rows,
                              const GrayPlane& other, int offset)
{
    const int width = templatePlane.width;
    const float* t = templatePlane.row(templateStart);
    const float* o = other.row(offset);
    const qsizetype count = static_cast<qsizetype>(rows) * width;
    float sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        sum += std::fabs(t[i] - o[i]);
    }
    return sum / (static_cast<float>(rows) * static_cast<float>(width) * 255.0f);
}

// Looks in `other` for the rows [templateStart, templateStart + rows) of templatePlane at each
// offset in [searchStart, searchEndExclusive). It returns the best offset together with its sad.
std::optional<ScrollStitchEngine::Match>
ScrollStitchEngine::matchTemplate(const GrayPlane& templatePlane, int templateStart, int rows,
                                  const GrayPlane& other, int searchStart, int searchEndExclusive)
{
    const int lastCandidate = searchEndExclusive - 1;
    // Rejects any range that would read outside either plane, or planes whose widths differ.
    if (rows < 1 || templateStart < 0 || templateStart + rows > templatePlane.height || searchStart < 0 ||
        searchStart > lastCandidate || lastCandidate + rows > other.height ||
        templatePlane.width != other.width || templatePlane.width < 1) {
        return std::nullopt;
    }
    int best = searchStart;
    float bestValue = std::numeric_limits<float>::max();
    // Coarse step of four rows, then a ±3 refinement: ties keep the earliest (highest) position.
    for (int offset = searchStart; offset <= lastCandidate; offset += 4) {
        const float value = sad(templatePlane, templateStart, rows, other, offset);
        if (value < bestValue) {
            bestValue = value;
            best = offset;
        }
    }
    // The refinement stays centred on the coarse result. Walking around each newer best instead
    // skips the true offset whenever it lies two rows below a coarse step (the earlier of two
    // tied coarse neighbours wins, one row down improves, and the walk then jumps past it),
    // which would leave a one-row seam in a quarter of all stitched frames.
    const int coarse = best;
    // With a coarse best of 8, this tries 5 to 7 and 9 to 11, so together with the grid of 4 every
    // offset within 3 of the coarse best is measured. Offsets outside the search range are
    // skipped.
    for (int j : {-3, -2, -1, 1, 2, 3}) {
        const int offset = coarse + j;
        if (offset < searchStart || offset > lastCandidate) {
            continue;
        }
        const float value = sad(templatePlane, templateStart, rows, other, offset);
        if (value < bestValue) {
            bestValue = value;
            best = offset;
        }
    }
    return Match{best, bestValue};
}

// The template is the last t rows of the part that is not in a static band, and it is searched for
// in b from the region's start down to its own position. The advance is how far the content moved
// up. Example: 900 rows, no bands, templateHeight 60 gives t = 60 and templateStart = 840; a match
// at 790 means an advance of 50.
ScrollStitchEngine::Advance ScrollStitchEngine::measureAdvance(const GrayPlane& a, const GrayPlane& b,
                                                               int templateHeight, int minAdvance,
                                                               float acceptanceLimit, float tieMargin)
{
    if (a.width != b.width || a.height != b.height || a.height < 1) {
        return Advance::unmatched();
    }
    const auto [top, bottom] = staticBands(a, b, rowDiffThreshold);
    int regionStart = top;
    int regionEnd = a.height - bottom;
    // A region of 7 rows or fewer is too small to match in, so the whole frame is used instead.
    if (regionEnd - regionStart <= 7) {
        regionStart = 0;
        regionEnd = a.height;
    }
    const int regionHeight = regionEnd - regionStart;
    // The template is at most half the region, and at most 4 rows when the region is tiny.
    const int t = regionHeight > 7 ? std::min(templateHeight, regionHeight / 2) : std::min(templateHeight, 4);
    const int templateStart = regionEnd - t;
    const auto match = matchTemplate(a, templateStart, t, b, regionStart, templateStart + 1);
    if (!match || match->quality > acceptanceLimit) {
        return Advance::unmatched();
    }
    const int advance = templateStart - match->offset;
    // An advance of 0 (the match sat in place) or up to minAdvance counts as no movement.
    if (advance <= minAdvance) {
        return Advance::still();
    }
    // Evenly repeating content matches almost as well without moving; that is no movement.
    const float unmoved = sad(a, templateStart, t, b, templateStart);
    // Example: with a match quality of 0.015 and a tieMargin of 0.01, an unmoved difference of
    // 0.020 still reads as still.
    if (unmoved <= match->quality + tieMargin) {
        return Advance::still();
    }
    return Advance::moved(advance);
}

namespace {

// X leaves the fourth byte of a 32-bit pixel undefined: compare colour only.
constexpr quint32 colourMask = 0x00ffffffu;

} // namespace

// Converting to RGB32 when needed means every row is 32-bit pixels, so the hashing and every pixel
// comparison can read scanlines as quint32.
ScrollStitchEngine::HashedFrame ScrollStitchEngine::hashedFrame(const QImage& image)
{
    HashedFrame frame;
    frame.image =
        image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_RGB32);
    const int width = frame.image.width();
    frame.rows.resize(frame.image.height());
    for (int y = 0; y < frame.image.height(); ++y) {
        const auto* pixel = reinterpret_cast<const quint32*>(frame.image.constScanLine(y));
        // FNV-style mixing per pixel; equal hashes are confirmed pixel by pixel before use.
        quint64 hash = 1469598103934665603ull;
        for (int x = 0; x < width; ++x) {
            hash = (hash ^ (pixel[x] & colourMask)) * 1099511628211ull;
        }
        frame.rows[y] = hash;
    }
    return frame;
}

// Compares rows [first, end) of a with rows shifted down by `shift` in b: all hashes first as a
// cheap rejection, then every pixel's colour. Nothing here checks bounds, so callers keep end +
// shift within b's height and the widths equal.
bool ScrollStitchEngine::shiftedRowsEqual(const HashedFrame& a, int first, int end, const HashedFrame& b,
                                          int shift)
{
    for (int y = first; y < end; ++y) {
        if (a.rows[y] != b.rows[y + shift]) {
            return false;
        }
    }
    const int width = a.image.width();
    for (int y = first; y < end; ++y) {
        const auto* pa = reinterpret_cast<const quint32*>(a.image.constScanLine(y));
        const auto* pb = reinterpret_cast<const quint32*>(b.image.constScanLine(y + shift));
        for (int x = 0; x < width; ++x) {
            if ((pa[x] ^ pb[x]) & colourMask) {
                return false;
            }
        }
    }
    return true;
}

bool ScrollStitchEngine::sameRows(const HashedFrame& a, const HashedFrame& b, int first, int end)
{
    if (a.image.size() != b.image.size() || first < 0 || end > a.image.height()) {
        return false;
    }
    return shiftedRowsEqual(a, first, end, b, 0);
}

// The width of a side strip treated as a possible scrollbar: 200 columns give 25, and 800 or more
// give 40. Below 8 columns it is 0, which turns the strip retries off.
int ScrollStitchEngine::edgeColumns(int width)
{
    return std::min(width / 8, 40);
}

// Each call copies the strip and hashes it again, so every retry costs a copy and a full hashing
// of both frames.
ScrollStitchEngine::HashedFrame ScrollStitchEngine::columns(const HashedFrame& frame, int left, int right)
{
    return hashedFrame(frame.image.copy(left, 0, right - left, frame.image.height()));
}

// Tries the full width first. Only a none result leads to the strip retries; a still, joined or
// ambiguous result is returned as it is.
ScrollStitchEngine::Join ScrollStitchEngine::verifiedJoin(const HashedFrame& earlier,
                                                          const HashedFrame& later, int topBand,
                                                          int bottomBand, int minOverlap,
                                                          std::optional<int> expectedAdvance)
{
    Join join = joinWithin(earlier, later, topBand, bottomBand, minOverlap, expectedAdvance);
    const int width = earlier.image.width();
    const int edge = edgeColumns(width);
    if (join.kind != Join::Kind::none || edge < 1 || earlier.image.size() != later.image.size()) {
        return join;
    }
    // A scrollbar in the selection moves its thumb with every step: the rest of the overlap
    // still has to be identical.
    for (const auto& [left, right] :
         {std::pair(0, width - edge), std::pair(edge, width), std::pair(edge, width - edge)}) {
        // The column sets are tried in order (without the right strip, without the left, without
        // both), and the first that gives anything but none wins.
        join = joinWithin(columns(earlier, left, right), columns(later, left, right), topBand, bottomBand,
                          minOverlap, expectedAdvance);
        if (join.kind != Join::Kind::none) {
            return join;
        }
    }
    return Join::none();
}

bool ScrollStitchEngine::overlapIdentical(const HashedFrame& earlier, const HashedFrame& later, int top,
                                          int bodyEnd, int advance)
{
    // The advance must leave at least one body row of overlap, so it has to be below bodyEnd -
    // top.
    if (earlier.image.size() != later.image.size() || advance < 0 || advance >= bodyEnd - top) {
        return false;
    }
    // Row y of the later frame must equal row y + advance of the earlier one, which is content
    // moved up by `advance`.
    if (shiftedRowsEqual(later, top, bodyEnd - advance, earlier, advance)) {
        return true;
    }
    const int width = earlier.image.width();
    const int edge = edgeColumns(width);
    if (edge < 1) {
        return false;
    }
    for (const auto& [left, right] :
         {std::pair(0, width - edge), std::pair(edge, width), std::pair(edge, width - edge)}) {
        if (shiftedRowsEqual(columns(later, left, right), top, bodyEnd - advance,
                             columns(earlier, left, right), advance)) {
            return true;
        }
    }
    return false;
}

ScrollStitchEngine::Join ScrollStitchEngine::joinWithin(const HashedFrame& earlier, const HashedFrame& later,
                                                        int topBand, int bottomBand, int minOverlap,
                                                        std::optional<int> expectedAdvance)
{
    const int height = earlier.image.height();
    if (earlier.image.size() != later.image.size() || height < 1) {
        return Join::none();
    }
    // Each band is clamped to a third of the height, as the builder does, so the same band values
    // describe the same body here and there.
    const int top = std::clamp(topBand, 0, height / 3);
    const int bodyEnd = height - std::clamp(bottomBand, 0, height / 3);
    const int body = bodyEnd - top;
    if (body < 1) {
        return Join::none();
    }
    // An identical body means no scrolling happened.
    if (shiftedRowsEqual(later, top, bodyEnd, earlier, 0)) {
        return Join::still();
    }
    // Every movement whose overlap is identical, not only the best-looking one: text repeats
    // row shapes, and a near match is no join.
    QList<int> exact;
    // The overlap keeps at least max(1, minOverlap) rows. Example: a body of 600 with minOverlap
    // 100 tries advances 1 to 500.
    for (int advance = 1; advance <= body - std::max(1, minOverlap); ++advance) {
        if (shiftedRowsEqual(later, top, bodyEnd - advance, earlier, advance)) {
            exact.append(advance);
        }
    }
    if (exact.isEmpty()) {
        return Join::none();
    }
    if (exact.size() == 1) {
        return Join::joined(exact.first());
    }
    if (!expectedAdvance) {
        return Join::ambiguous();
    }
    // Example: exact {48, 96} with an expected 50 gives a tolerance of 5, so only 48 qualifies and
    // is joined. Exact {48, 52} puts both at distance 2, which is a tie, so the result is
    // ambiguous.
    const int tolerance = std::max(2, *expectedAdvance / 10);
    std::optional<int> nearest;
    bool tie = false;
    for (int advance : std::as_const(exact)) {
        const int distance = std::abs(advance - *expectedAdvance);
        if (distance > tolerance) {
            continue;
        }
        // Before any candidate qualifies, the best distance is tolerance + 1, so the first advance
        // within tolerance always takes the lead.
        const int best = nearest ? std::abs(*nearest - *expectedAdvance) : tolerance + 1;
        if (distance < best) {
            nearest = advance;
            tie = false;
        } else if (distance == best) {
            tie = true;
        }
    }
    return nearest && !tie ? Join::joined(*nearest) : Join::ambiguous();
}

// A row counts as inked when any pixel's colour differs from its first pixel. A start is an inked
// row after a blank one; previousInked begins true, so ink already at the top is not a start.
// Example: starts 10, 30, 50, 71 give gaps 20, 20, 21 and a pitch of 20. Fewer than 3 starts give
// 0.
int ScrollStitchEngine::linePitch(const HashedFrame& frame, int topBand, int bottomBand)
{
    const QImage& image = frame.image;
    const int height = image.height();
    const int top = std::clamp(topBand, 0, height / 3);
    const int end = height - std::clamp(bottomBand, 0, height / 3);
    QList<int> starts;
    bool previousInked = true;
    for (int y = top; y < end; ++y) {
        const auto* pixel = reinterpret_cast<const quint32*>(image.constScanLine(y));
        const quint32 paper = pixel[0] & colourMask;
        bool inked = false;
        for (int x = 1; x < image.width() && !inked; ++x) {
            inked = (pixel[x] & colourMask) != paper;
        }
        if (inked && !previousInked) {
            starts.append(y);
        }
        previousInked = inked;
    }
    if (starts.size() < 3) {
        return 0;
    }
    QList<int> gaps;
    for (qsizetype i = 1; i < starts.size(); ++i) {
        gaps.append(starts[i] - starts[i - 1]);
    }
    return median(gaps);
}

// Works on its own copy and takes the lower middle when the count is even: {3, 5, 7, 9} gives
// index 1, which is 5.
int ScrollStitchEngine::median(QList<int> values)
{
    std::sort(values.begin(), values.end());
    return values.at((values.size() - 1) / 2);
}

// With the advance known, narrows the static bands to rows that do not scroll with the content.
// The bands come back unchanged on mismatched or unhashed frames, on an advance that reaches past
// the body, or when the join holds on no column set.
std::pair<int, int> ScrollStitchEngine::unscrolledBands(const HashedFrame& earlier, const HashedFrame& later,
                                                        std::pair<int, int> bands, int advance)
{
    const int height = earlier.image.height();
    const int width = earlier.image.width();
    if (earlier.image.size() != later.image.size() || height < 1 || advance < 1 ||
        earlier.rows.size() != height || later.rows.size() != height) {
        return bands;
    }
    const int top = std::clamp(bands.first, 0, height / 3);
    const int bodyEnd = height - std::clamp(bands.second, 0, height / 3);
    if (advance >= bodyEnd - top) {
        return bands;
    }
    // Whether row laterRow of the later frame is row earlierRow of the earlier one over the
    // columns [left, right).
    int left = 0;
    int right = width;
    const auto same = [&](int laterRow, int earlierRow) {
        // The row hash covers the full width, so it can only reject a full-width comparison;
        // narrower column ranges are compared pixel by pixel.
        if (left == 0 && right == width && later.rows[laterRow] != earlier.rows[earlierRow]) {
            return false;
        }
        const auto* a = reinterpret_cast<const quint32*>(later.image.constScanLine(laterRow));
        const auto* b = reinterpret_cast<const quint32*>(earlier.image.constScanLine(earlierRow));
        for (int x = left; x < right; ++x) {
            if ((a[x] ^ b[x]) & colourMask) {
                return false;
            }
        }
        return true;
    };
    // The columns the join holds on: all of them, or all but a scrollbar at a side.
    const auto joinHolds = [&] {
        for (int y = top; y < bodyEnd - advance; ++y) {
            if (!same(y, y + advance)) {
                return false;
            }
        }
        return true;
    };
    const int edge = edgeColumns(width);
    bool found = joinHolds();
    // `same` captures left and right by reference, so the column set chosen here also narrows
    // every band comparison below.
    for (const auto& [l, r] :
         {std::pair(0, width - edge), std::pair(edge, width), std::pair(edge, width - edge)}) {
        if (found || edge < 1) {
            break;
        }
        left = l;
        right = r;
        found = joinHolds();
    }
    if (!found) {
        return bands;
    }
    // Upward from the body while the rows continue the join; then back down past rows that are
    // identical in place, which may as well be a fixed header's plain rows.
    int newTop = top;
    // The top band shrinks while the row just above the body continues the join, that is, later
    // row r equals earlier row r + advance.
    while (newTop > 0 && newTop - 1 + advance < height && same(newTop - 1, newTop - 1 + advance)) {
        --newTop;
    }
    while (newTop < top && same(newTop, newTop)) {
        ++newTop;
    }
    // Downward likewise: row q of the earlier frame continues at q - advance in the later one.
    int newEnd = bodyEnd;
    while (newEnd < height && same(newEnd - advance, newEnd)) {
        ++newEnd;
    }
    while (newEnd > bodyEnd && same(newEnd - 1, newEnd - 1)) {
        --newEnd;
    }
    // Turns the new body end back into a row count for the bottom band.
    return {newTop, height - newEnd};
}

// An empty list throws, and one frame comes back as it is with zeroed counters. Otherwise
// advances[i - 1] is the recorded advance from frame i - 1 to frame i, and an entry that is
// missing, or past the list's end, counts as none.
ScrollStitchEngine::StitchResult
ScrollStitchEngine::stitch(const QList<QImage>& frames, int topBand, int bottomBand, int templateHeight,
                           float acceptanceLimit, std::optional<int> nominalAdvance,
                           const std::optional<QList<std::optional<int>>>& advances)
{
    if (frames.isEmpty()) {
        throw StitchError();
    }
    if (frames.size() == 1) {
        return {frames.first(), 0, 0, 0};
    }
    ScrollStitchBuilder builder(frames.first(), topBand, bottomBand, templateHeight, acceptanceLimit,
                                nominalAdvance);
    for (qsizetype i = 1; i < frames.size(); ++i) {
        builder.add(frames[i], advances && i - 1 < advances->size() ? advances->at(i - 1) : std::nullopt);
    }
    return builder.finish();
}
