#pragma once

#include <QImage>
#include <QList>
#include <QRect>

// The areas of dark background in a grey image (a dark page or window, a navigation bar, a side
// panel, a button) with the text on them.
class TesseractDarkBackgrounds {
public:
    // A copy of a grey image in which every area of dark background is inverted together with the
    // text on it, its background made as light as a page, so that all text is dark on light; areas
    // of light background inside an inverted one are turned back. The engine reads dark text on
    // light only: light text on a dark bar came back garbled or not at all. The boxes of the areas
    // inverted are added to `areas`, when given.
    static QImage inverted(const QImage& grey, QList<QRect>* areas = nullptr);
};
