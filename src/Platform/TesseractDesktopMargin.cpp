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

// The strip's shade when it is plain and dark, else -1.
int plainDarkShade(const Strip& strip)
{
    int darkest = 255;
    int lightest = 0;
    for (int i = strip.from; i < strip.to; ++i) {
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
    if (width == 0 || width == count || !lighterThan({grey, rows, edge + step * width, from, to}, shade)) {
        return 0;
    }
    return width;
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
    const int top = marginWidth(result, true, 0, 1, window.height(), 0, window.width());
    const int bottom =
        marginWidth(result, true, window.height() - 1, -1, window.height() - top, 0, window.width());
    window.adjust(0, top, 0, -bottom);
    const int left = marginWidth(result, false, 0, 1, window.width(), window.top(), window.bottom() + 1);
    const int right = marginWidth(result, false, window.width() - 1, -1, window.width() - left, window.top(),
                                  window.bottom() + 1);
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
