#pragma once

#include <QImage>

// The desktop around a window grabbed with a margin of it: plain dark strips along the image's
// edges, each ending at the window's edge (its frame, or its content), which is lighter. Joined to
// the window's frame, and through the frame to a dark bar inside, the desktop made the bar part of
// a dark ring too sparse to be taken for a background, and to the page layout its sides were ink in
// every row, which joined columns side by side into one.
class TesseractDesktopMargin {
public:
    // A copy of a grey image with those strips painted white.
    static QImage erased(const QImage& grey);

    // A strip is wider than kThickestBorder, darker than ink's limit, its shades no further apart
    // than kSpread, and the row (column) beside it is lighter by kStep along at least three quarters
    // of its length. The margins above the text of a dark page end at its text, on the page's own
    // shade, and stay.
    static constexpr int kSpread = 16;
    static constexpr int kStep = 16;
    // A strip may lie behind a dark border this thick at the image's edge: the edge of another
    // window the grab cut through. Its ends may cross such borders along the other edges.
    static constexpr int kThickestBorder = 2;
};
