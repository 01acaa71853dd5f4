#pragma once

#include <QImage>
#include <QRect>

#include <vector>

// The pieces of ink of a grey image: its runs of pixels darker than a limit, row by row, joined
// where they touch (diagonals too). Characters, rules and dark backgrounds are told apart by them.
class TesseractInkPieces {
public:
    struct Run {
        int y = 0;
        int left = 0;
        int right = 0;
    };

    // Ink is any pixel darker than mid-grey.
    static constexpr bool isInk(uchar value) { return value < 128; }
    static TesseractInkPieces of(const QImage& grey);

    std::vector<Run> runs;
    // For each run, the first run of its piece, which stands for the piece.
    std::vector<int> piece;
    // At the index of a piece's first run: the piece's box and its number of pixels.
    std::vector<QRect> boxes;
    std::vector<qint64> areas;
};
