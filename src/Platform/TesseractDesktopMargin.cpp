#include "Platform/TesseractDesktopMargin.h"

#include <QRect>

#include <algorithm>

namespace {

// A row or column of the image between two positions along it.
struct Strip {
    const QImage& grey;
    bool row;
    int at;
    int from;
    int to;
    uchar value(int i) const { return row ? grey.constScanLine(at)[i] : grey.constScanLine(i)[at]; }
};

// The strip's shade when it is plain and dark, else -1. Its ends may cross the borders along the
// image's other edges.
int plainDarkShade(const Strip& strip)
{
    int darkest = 255;
    int lightest = 0;
    const int end = TesseractDesktopMargin::kThickestBorder;
    for (int i = strip.from + end; i < strip.to - end; ++i) {
        darkest = std::min<int>(darkest, strip.value(i));
        lightest = std::max<int>(lightest, strip.value(i));
    }
    return lightest < 128 && lightest - darkest <= TesseractDesktopMargin::kSpread ? lightest : -1;
}

bool lighterThan(const Strip& strip, int shade)
{
    int lighter = 0;
    for (int i = strip.from; i < strip.to; ++i) {
        lighter += strip.value(i) >= shade + TesseractDesktopMargin::kStep ? 1 : 0;
    }
    return 4 * lighter >= 3 * (strip.to - strip.from);
}

// How many rows (columns) from the edge at `edge` inward, stepping by `step`, make a margin.
int marginWidth(const QImage& grey, bool rows, int edge, int step, int count, int from, int to)
{
    // The strips of the margin are all of one shade: a dark frame beside it is the window's.
    int width = 0;
    const int shade = plainDarkShade({grey, rows, edge, from, to});
    for (; width < count && shade >= 0; ++width) {
        const int next = plainDarkShade({grey, rows, edge + step * width, from, to});
        if (next < 0 || std::abs(next - shade) > TesseractDesktopMargin::kSpread) {
            break;
        }
    }
    // Thinner strips are borders, which go with the thin lines.
    if (width <= TesseractDesktopMargin::kThickestBorder || width == count ||
        !lighterThan({grey, rows, edge + step * width, from, to}, shade)) {
        return 0;
    }
    return width;
}

// The margin along one edge, which may lie behind a border of another window that the grab cut
// through: a line or two of another plain shade at the edge itself.
int marginBehindBorder(const QImage& grey, bool rows, int edge, int step, int count, int from, int to)
{
    for (int border = 0; border <= TesseractDesktopMargin::kThickestBorder && border < count; ++border) {
        if (border > 0 && plainDarkShade({grey, rows, edge + step * (border - 1), from, to}) < 0) {
            break;
        }
        const int width = marginWidth(grey, rows, edge + step * border, step, count - border, from, to);
        if (width > 0) {
            return border + width;
        }
    }
    return 0;
}

} // namespace

QImage TesseractDesktopMargin::erased(const QImage& grey)
{
    QImage result = grey.convertToFormat(QImage::Format_Grayscale8);
    if (result.isNull()) {
        return result;
    }
    // Across the whole width first: the rows above and below a window take in the corners of the
    // desktop beside it.
    QRect window = result.rect();
    const int top = marginBehindBorder(result, true, 0, 1, window.height(), 0, window.width());
    const int bottom =
        marginBehindBorder(result, true, window.height() - 1, -1, window.height() - top, 0, window.width());
    window.adjust(0, top, 0, -bottom);
    const int left =
        marginBehindBorder(result, false, 0, 1, window.width(), window.top(), window.bottom() + 1);
    const int right = marginBehindBorder(result, false, window.width() - 1, -1, window.width() - left,
                                         window.top(), window.bottom() + 1);
    window.adjust(left, 0, -right, 0);
    if (window == result.rect()) {
        return result;
    }
    for (int y = 0; y < result.height(); ++y) {
        uchar* row = result.scanLine(y);
        if (y < window.top() || y > window.bottom()) {
            std::fill_n(row, result.width(), uchar(255));
        } else {
            std::fill_n(row, window.left(), uchar(255));
            std::fill(row + window.right() + 1, row + result.width(), uchar(255));
        }
    }
    return result;
}
