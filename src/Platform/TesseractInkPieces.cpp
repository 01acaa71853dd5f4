/*
 * Labels connected ink in one pass: each row is cut into runs of ink, each run is joined by
 * union-find to the touching runs of the row above, and a last pass resolves every run to its
 * piece's first run and totals the box and pixel count there.
 */
#include "Platform/TesseractInkPieces.h"

#include <algorithm>

TesseractInkPieces TesseractInkPieces::of(const QImage& grey)
{
    TesseractInkPieces pieces;
    std::vector<Run>& runs = pieces.runs;
    std::vector<int>& parent = pieces.piece;
    auto root = [&](int i) {
        // Path halving: each step points a run at its grandparent, keeping later finds short.
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    std::size_t previousStart = 0;
    std::size_t previousEnd = 0;
    const int width = grey.width();
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        const std::size_t start = runs.size();
        for (int x = 0; x < width;) {
            if (!isInk(row[x])) {
                ++x;
                continue;
            }
            const int left = x;
            while (x < width && isInk(row[x])) {
                ++x;
            }
            const int index = int(runs.size());
            runs.push_back({y, left, x});
            parent.push_back(index);
            for (std::size_t j = previousStart; j < previousEnd; ++j) {
                // Runs are [left, right): the previous row's [3,5) and this row's [5,7) pass, as
                // pixel 4 touches pixel 5 diagonally.
                if (runs[j].left <= x && runs[j].right >= left) {
                    const int a = root(int(j));
                    const int b = root(index);
                    if (a != b) {
                        // The earlier run stands for the piece, so a piece's first run is its root.
                        parent[std::max(a, b)] = std::min(a, b);
                    }
                }
            }
        }
        previousStart = start;
        previousEnd = runs.size();
    }
    pieces.boxes.resize(runs.size());
    pieces.areas.resize(runs.size(), 0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        // Each run's entry is resolved to its root here, so piece holds roots only and each box
        // and area collects at a piece's first run.
        parent[i] = root(int(i));
        const QRect run(QPoint(runs[i].left, runs[i].y), QPoint(runs[i].right - 1, runs[i].y));
        QRect& box = pieces.boxes[std::size_t(parent[i])];
        box = box.isNull() ? run : box.united(run);
        pieces.areas[std::size_t(parent[i])] += runs[i].right - runs[i].left;
    }
    return pieces;
}
