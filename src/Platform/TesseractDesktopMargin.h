#pragma once

#include <QImage>

// The desktop around a window grabbed with some of it: plain dark areas that reach the image's edge
// and hold no text. Joined to the window's frame, and through the frame to a dark bar or sidebar
// inside, the desktop made the bar part of a dark ring too sparse to be taken for a background, and
// to the page layout its sides were ink in every row, which joined columns side by side into one.
class TesseractDesktopMargin {
public:
    // A copy of a grey image with those areas painted white. An area is the pixels darker than
    // ink's limit and within kSpread of the shade where it reaches the edge, joined side by side;
    // it holds text when it encloses a light piece no larger than kLargestLetter both ways, as a
    // dark page or terminal does with its letters, and then it stays. A window the desktop
    // surrounds is larger. Once an area is painted, the areas it held in reach the edge too: a
    // window's border at the grab's edge, then the desktop behind it.
    static QImage erased(const QImage& grey);

    static constexpr int kSpread = 16;
    static constexpr int kLargestLetter = 64;
};
