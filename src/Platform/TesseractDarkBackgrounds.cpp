#include "Platform/TesseractDarkBackgrounds.h"

#include "Platform/TesseractInkPieces.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

// The shade an inverted background is given at least: that of a light page.
constexpr int kLightShade = 220;

// Nesting of dark and light backgrounds followed: a dark page, a light panel on it, a dark button
// on that, and one more.
constexpr int kMaxBackgroundDepth = 4;

enum class Background { No, Yes, IfItHoldsText };

// Whether a piece of ink is big and dark enough to be the background of some text rather than a
// character: at least half of its box dark, large enough to hold a line of text, and wider than
// tall unless it is large both ways. The round and boxy bold capitals of a large heading (B, D,
// O) are as solid as a button, but never wider than tall; nor do they hold more than two light
// pieces, where a narrow side panel holds the letters of its items.
Background mayBeBackground(const QRect& box, qint64 area)
{
    constexpr int kMinWidth = 20;
    constexpr int kMinHeight = 12;
    constexpr int kLargeBothWays = 120;
    if (box.width() < kMinWidth || box.height() < kMinHeight ||
        2 * area < qint64(box.width()) * box.height()) {
        return Background::No;
    }
    return 5 * box.width() >= 6 * box.height() || std::min(box.width(), box.height()) >= kLargeBothWays
               ? Background::Yes
               : Background::IfItHoldsText;
}

// More light pieces inside a piece of ink than any character holds (B, 8 and g hold two).
constexpr int kMinPiecesOfText = 3;

// Inverts a dark piece with everything it encloses (its text), provided that no more than a tenth of
// its box lies outside it: a background fills its box but for rounded corners, where a shape or a
// symbol leaves room. What lies outside is found from the sides of the box that are inside the
// image; a box's side on the image's edge is no way out, as text on a dark page may touch it.
bool invertBackground(QImage& grey, const TesseractInkPieces& pieces, int piece, Background kind)
{
    const QRect box = pieces.boxes[std::size_t(piece)];
    const int width = box.width();
    enum : uchar { Open, Member, Outside, Enclosed };
    std::vector<uchar> state(std::size_t(width) * std::size_t(box.height()), Open);
    auto at = [&](int x, int y) -> uchar& {
        return state[std::size_t(y - box.top()) * std::size_t(width) + std::size_t(x - box.left())];
    };
    for (std::size_t i = std::size_t(piece); i < pieces.runs.size(); ++i) {
        if (pieces.piece[i] == piece) {
            const TesseractInkPieces::Run& run = pieces.runs[i];
            std::fill_n(&at(run.left, run.y), run.right - run.left, uchar(Member));
        }
    }
    std::vector<QPoint> stack;
    auto seed = [&](int x, int y) {
        if (at(x, y) == Open) {
            at(x, y) = Outside;
            stack.emplace_back(x, y);
        }
    };
    for (int x = box.left(); x <= box.right(); ++x) {
        if (box.top() > 0) {
            seed(x, box.top());
        }
        if (box.bottom() < grey.height() - 1) {
            seed(x, box.bottom());
        }
    }
    for (int y = box.top(); y <= box.bottom(); ++y) {
        if (box.left() > 0) {
            seed(box.left(), y);
        }
        if (box.right() < grey.width() - 1) {
            seed(box.right(), y);
        }
    }
    qint64 outside = qint64(stack.size());
    const qint64 limit = qint64(width) * box.height() / 10;
    while (!stack.empty()) {
        const QPoint point = stack.back();
        stack.pop_back();
        const std::size_t before = stack.size();
        if (point.x() > box.left()) {
            seed(point.x() - 1, point.y());
        }
        if (point.x() < box.right()) {
            seed(point.x() + 1, point.y());
        }
        if (point.y() > box.top()) {
            seed(point.x(), point.y() - 1);
        }
        if (point.y() < box.bottom()) {
            seed(point.x(), point.y() + 1);
        }
        outside += qint64(stack.size() - before);
        if (outside > limit) {
            return false;
        }
    }
    if (kind == Background::IfItHoldsText) {
        int enclosed = 0;
        for (int y = box.top(); y <= box.bottom() && enclosed < kMinPiecesOfText; ++y) {
            for (int x = box.left(); x <= box.right() && enclosed < kMinPiecesOfText; ++x) {
                if (at(x, y) != Open) {
                    continue;
                }
                ++enclosed;
                at(x, y) = Enclosed;
                stack.emplace_back(x, y);
                while (!stack.empty()) {
                    const QPoint point = stack.back();
                    stack.pop_back();
                    for (const QPoint next : {point + QPoint(-1, 0), point + QPoint(1, 0),
                                              point + QPoint(0, -1), point + QPoint(0, 1)}) {
                        if (box.contains(next) && at(next.x(), next.y()) == Open) {
                            at(next.x(), next.y()) = Enclosed;
                            stack.push_back(next);
                        }
                    }
                }
            }
        }
        if (enclosed < kMinPiecesOfText) {
            return false;
        }
    }
    // The background's own shade, the middle one of its pixels, turns at least as light as a page
    // with grey text: a button's mid-blue inverted stayed a grey box that the engine's own
    // threshold, taken over the whole image, counted as dark, and the button's text was lost in it.
    std::array<qint64, 256> shades{};
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = box.left(); x <= box.right(); ++x) {
            if (at(x, y) == Member) {
                ++shades[row[x]];
            }
        }
    }
    int background = 0;
    for (qint64 seen = 0; background < 255; ++background) {
        seen += shades[std::size_t(background)];
        if (2 * seen >= pieces.areas[std::size_t(piece)]) {
            break;
        }
    }
    // A background dark enough to turn light by itself is only inverted: a dark terminal's
    // dotted zeros, brightened further, were read as other figures more often.
    const int light = std::max(255 - background, kLightShade);
    std::array<uchar, 256> inverted{};
    for (int value = 0; value < 256; ++value) {
        inverted[std::size_t(value)] = uchar(std::min(255, (255 - value) * light / (255 - background)));
    }
    for (int y = box.top(); y <= box.bottom(); ++y) {
        uchar* row = grey.scanLine(y);
        for (int x = box.left(); x <= box.right(); ++x) {
            if (at(x, y) != Outside) {
                row[x] = inverted[row[x]];
            }
        }
    }
    return true;
}

} // namespace

QImage TesseractDarkBackgrounds::inverted(const QImage& grey, QList<QRect>* areas)
{
    QImage result = grey.convertToFormat(QImage::Format_Grayscale8);
    // Each round inverts the outermost dark backgrounds; a light panel on a dark page turns dark
    // with it and is turned back in the next round, a dark button on that panel in the one after.
    for (int round = 0; round < kMaxBackgroundDepth; ++round) {
        const TesseractInkPieces pieces = TesseractInkPieces::of(result);
        struct Candidate {
            int piece;
            Background kind;
        };
        std::vector<Candidate> candidates;
        for (std::size_t i = 0; i < pieces.runs.size(); ++i) {
            if (pieces.piece[i] != int(i)) {
                continue;
            }
            const Background kind = mayBeBackground(pieces.boxes[i], pieces.areas[i]);
            if (kind != Background::No) {
                candidates.push_back({int(i), kind});
            }
        }
        // One inside another's box goes with it this round.
        std::vector<Candidate> outermost;
        for (const Candidate& candidate : candidates) {
            const QRect& box = pieces.boxes[std::size_t(candidate.piece)];
            const bool inside =
                std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& other) {
                    const QRect& otherBox = pieces.boxes[std::size_t(other.piece)];
                    return otherBox.contains(box) && otherBox != box;
                });
            if (!inside) {
                outermost.push_back(candidate);
            }
        }
        bool any = false;
        for (const Candidate& candidate : outermost) {
            if (invertBackground(result, pieces, candidate.piece, candidate.kind)) {
                any = true;
                if (areas) {
                    areas->append(pieces.boxes[std::size_t(candidate.piece)]);
                }
            }
        }
        if (!any) {
            break;
        }
    }
    return result;
}
