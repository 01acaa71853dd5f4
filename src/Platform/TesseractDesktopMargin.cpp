#include "Platform/TesseractDesktopMargin.h"

#include <QRect>

#include <algorithm>
#include <vector>

namespace {

// A grab holds a window's border at its edge at most, before the desktop behind it: an area held in
// by one painted area is looked at, one held in by two is not.
constexpr int kRounds = 2;

enum : uchar { Unseen, InArea, Kept, Painted };

// Whether the area (the pixels marked InArea, within its box) encloses a light piece no larger than
// a letter one way or the other: pixels not of the area, joined side by side, that reach no side of
// the area's box.
bool holdsText(const std::vector<uchar>& state, int width, const QRect& box)
{
    std::vector<bool> visited(std::size_t(box.width()) * std::size_t(box.height()), false);
    auto local = [&](int x, int y) {
        return std::size_t(y - box.top()) * std::size_t(box.width()) + std::size_t(x - box.left());
    };
    std::vector<QPoint> stack;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
            if (visited[local(x, y)] ||
                state[std::size_t(y) * std::size_t(width) + std::size_t(x)] == InArea) {
                continue;
            }
            visited[local(x, y)] = true;
            stack.emplace_back(x, y);
            QRect piece(x, y, 1, 1);
            while (!stack.empty()) {
                const QPoint point = stack.back();
                stack.pop_back();
                piece = piece.united(QRect(point, point));
                for (const QPoint next : {point + QPoint(-1, 0), point + QPoint(1, 0), point + QPoint(0, -1),
                                          point + QPoint(0, 1)}) {
                    if (box.contains(next) && !visited[local(next.x(), next.y())] &&
                        state[std::size_t(next.y()) * std::size_t(width) + std::size_t(next.x())] != InArea) {
                        visited[local(next.x(), next.y())] = true;
                        stack.push_back(next);
                    }
                }
            }
            const bool enclosed = piece.left() > box.left() && piece.right() < box.right() &&
                                  piece.top() > box.top() && piece.bottom() < box.bottom();
            if (enclosed &&
                std::min(piece.width(), piece.height()) <= TesseractDesktopMargin::kLargestLetter) {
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
    std::vector<uchar> state(std::size_t(width) * std::size_t(height), Unseen);
    auto index = [&](QPoint point) {
        return std::size_t(point.y()) * std::size_t(width) + std::size_t(point.x());
    };
    auto value = [&](QPoint point) { return int(result.constScanLine(point.y())[point.x()]); };
    std::vector<QPoint> seeds;
    for (int x = 0; x < width; ++x) {
        seeds.emplace_back(x, 0);
        seeds.emplace_back(x, height - 1);
    }
    for (int y = 0; y < height; ++y) {
        seeds.emplace_back(0, y);
        seeds.emplace_back(width - 1, y);
    }
    for (int round = 0; round < kRounds && !seeds.empty(); ++round) {
        std::vector<QPoint> next;
        for (const QPoint seed : seeds) {
            if (state[index(seed)] != Unseen || value(seed) >= 128) {
                continue;
            }
            const int shade = value(seed);
            std::vector<QPoint> area{seed};
            state[index(seed)] = InArea;
            QRect box(seed, seed);
            for (std::size_t i = 0; i < area.size(); ++i) {
                const QPoint point = area[i];
                box = box.united(QRect(point, point));
                for (const QPoint neighbour : {point + QPoint(-1, 0), point + QPoint(1, 0),
                                               point + QPoint(0, -1), point + QPoint(0, 1)}) {
                    if (result.rect().contains(neighbour) && state[index(neighbour)] == Unseen &&
                        value(neighbour) < 128 && std::abs(value(neighbour) - shade) <= kSpread) {
                        state[index(neighbour)] = InArea;
                        area.push_back(neighbour);
                    }
                }
            }
            const bool text = holdsText(state, width, box);
            for (const QPoint point : area) {
                state[index(point)] = text ? Kept : Painted;
            }
            if (text) {
                continue;
            }
            for (const QPoint point : area) {
                result.scanLine(point.y())[point.x()] = 255;
                for (const QPoint neighbour : {point + QPoint(-1, 0), point + QPoint(1, 0),
                                               point + QPoint(0, -1), point + QPoint(0, 1)}) {
                    if (result.rect().contains(neighbour) && state[index(neighbour)] == Unseen) {
                        next.push_back(neighbour);
                    }
                }
            }
        }
        seeds = std::move(next);
    }
    return result;
}
