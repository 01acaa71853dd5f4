#include "Platform/TesseractThinLines.h"

#include <algorithm>
#include <vector>

namespace {

// How far a line's shade may drift where it runs along something as dark as itself.
constexpr int kShadeDrift = 24;

// The pixels of a grey image seen along lines of one direction: `along` runs the length of a line,
// `across` its width. Vertical lines are rows' cross-sections stacked top to bottom, horizontal
// ones columns' cross-sections left to right.
struct Lines {
    uchar* bits;
    qsizetype alongStride;
    qsizetype acrossStride;
    int along;
    int across;
    uchar& at(int a, int c) const { return bits[a * alongStride + c * acrossStride]; }
};

// Whether the pixels [c, c + width) of a cross-section are darker by kContrast than both their
// neighbours, or than the one neighbour there is at the image's edge.
bool darkerThanSides(const Lines& lines, int a, int c, int width)
{
    int lightest = 0;
    for (int i = c; i < c + width; ++i) {
        lightest = std::max<int>(lightest, lines.at(a, i));
    }
    int sides = 256;
    if (c > 0) {
        sides = std::min<int>(sides, lines.at(a, c - 1));
    }
    if (c + width < lines.across) {
        sides = std::min<int>(sides, lines.at(a, c + width));
    }
    return sides <= 255 && lightest + TesseractThinLines::kContrast <= sides;
}

// Paints over the thin lines running `along`, and returns where they ran: (across, first) and their
// length, as a box one pixel wide.
std::vector<QRect> removeLines(const Lines& lines)
{
    const int along = lines.along;
    const int across = lines.across;
    std::vector<uchar> thin(std::size_t(along) * std::size_t(across), 0);
    auto flag = [&](int a, int c) -> uchar& {
        return thin[std::size_t(c) * std::size_t(along) + std::size_t(a)];
    };
    // The widest cross-section first: a line of two shades, a frame around a window's own border,
    // is one line, where its darker half alone would leave the other half for a line of its own.
    for (int a = 0; a < along; ++a) {
        for (int c = 0; c < across; ++c) {
            // Too light to be darker than anything by the contrast a line needs.
            if (lines.at(a, c) + TesseractThinLines::kContrast > 255) {
                continue;
            }
            for (int width = std::min(TesseractThinLines::kThickest, across - c); width >= 1; --width) {
                if (darkerThanSides(lines, a, c, width)) {
                    for (int i = c; i < c + width; ++i) {
                        flag(a, i) = 1;
                    }
                    break;
                }
            }
        }
    }
    // Where a line runs along something about as dark as itself, a pixel of its own shade still
    // stands apart from one of its sides. Pixels of a uniform area, a dark page between the light
    // strokes of its text, do not. Where another line crosses it, its pixels keep their shade but
    // stand apart from neither side, for as many pixels as the other line is thick.
    auto sameShade = [&](int a, int c, int shade) {
        return std::abs(int(lines.at(a, c)) - shade) <= kShadeDrift;
    };
    auto alongTheLine = [&](int a, int c, int shade) {
        const int value = lines.at(a, c);
        const auto apart = [&](int side) {
            return side >= 0 && side < across &&
                   std::abs(int(lines.at(a, side)) - value) >= TesseractThinLines::kContrast / 2;
        };
        return sameShade(a, c, shade) && (apart(c - 1) || apart(c + 1));
    };
    // How far the line runs on from `from` in the direction `step`: the last pixel of it.
    auto runOn = [&](int from, int c, int step, int shade, int& counted) {
        int last = from;
        int crossing = 0;
        for (int a = from + step; a >= 0 && a < along; a += step) {
            if (flag(a, c) || alongTheLine(a, c, shade)) {
                counted += flag(a, c) ? 1 : 0;
                shade = flag(a, c) ? int(lines.at(a, c)) : shade;
                last = a;
                crossing = 0;
            } else if (!sameShade(a, c, shade) || ++crossing > TesseractThinLines::kThickest) {
                break;
            }
        }
        return last;
    };
    // Runs of each cross position: its thin pixels and the pixels along the line before, between
    // and after them.
    std::vector<uchar> line(thin.size(), 0);
    std::vector<QRect> found;
    for (int c = 0; c < across; ++c) {
        int a = 0;
        while (a < along) {
            if (!flag(a, c)) {
                ++a;
                continue;
            }
            int counted = 1;
            int ignored = 0;
            const int first = runOn(a, c, -1, lines.at(a, c), ignored);
            const int last = runOn(a, c, 1, lines.at(a, c), counted);
            a = last + 1;
            const int length = last - first + 1;
            if (length >= TesseractThinLines::kMinLength && 4 * counted >= TesseractThinLines::kMinLength) {
                for (int i = first; i <= last; ++i) {
                    line[std::size_t(c) * std::size_t(along) + std::size_t(i)] = 1;
                }
                found.emplace_back(c, first, 1, length);
            }
        }
    }
    if (found.empty()) {
        return found;
    }
    // Each cross-section of a line takes the shades beside it, half from either side.
    for (int a = 0; a < along; ++a) {
        for (int c = 0; c < across;) {
            if (!line[std::size_t(c) * std::size_t(along) + std::size_t(a)]) {
                ++c;
                continue;
            }
            int end = c;
            while (end < across && line[std::size_t(end) * std::size_t(along) + std::size_t(a)]) {
                ++end;
            }
            const uchar before = c > 0 ? lines.at(a, c - 1) : lines.at(a, std::min(end, across - 1));
            const uchar after = end < across ? lines.at(a, end) : before;
            for (int i = c; i < end; ++i) {
                lines.at(a, i) = 2 * (i - c) < end - c ? before : after;
            }
            c = end;
        }
    }
    return found;
}

} // namespace

TesseractThinLines::Removed TesseractThinLines::removed(const QImage& grey)
{
    Removed result{grey.convertToFormat(QImage::Format_Grayscale8), {}};
    QImage& image = result.grey;
    if (image.isNull()) {
        return result;
    }
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    // Vertical lines first: where a rule crosses one, the crossing keeps the rule's shade, and the
    // rule goes whole with the horizontal ones.
    std::vector<QRect> found = removeLines({bits, stride, 1, image.height(), image.width()});
    for (const QRect& run : removeLines({bits, 1, stride, image.width(), image.height()})) {
        found.emplace_back(run.y(), run.x(), run.height(), run.width());
    }
    // The two rows or columns of a line two pixels wide are one line.
    for (const QRect& line : found) {
        auto beside = std::find_if(result.lines.begin(), result.lines.end(), [&](const QRect& other) {
            return other.intersects(line.adjusted(-1, -1, 1, 1)) &&
                   (other.height() > other.width()) == (line.height() > line.width());
        });
        if (beside != result.lines.end()) {
            *beside = beside->united(line);
        } else {
            result.lines.append(line);
        }
    }
    return result;
}
