#pragma once

#include <QImage>
#include <QList>
#include <QRect>

// Where the text of a grey, dark-text-on-light image lies, judged from its ink before the engine
// reads it. Ink is any pixel darker than mid-grey.
class TesseractPageLayout {
public:
    // The parts of the image to read one after the other, in reading order. Columns of text side
    // by side (a page set in columns) are parts of their own, left to right; everything else,
    // tables and terminals with their columns far apart included, is read across in parts that
    // span the width, top to bottom. The sides of the thin lines taken out of the image and of the
    // dark areas inverted in it part the page first: top to bottom where they run across its text,
    // else into a panel and what lies beside it where they run down between lines of text at
    // heights of their own on either side (not a table's columns); a dark bar is read by itself.
    // Only the ink of characters counts: specks, strips and pictures are no text.
    static QList<QRect> readingRegions(const QImage& grey, int lineHeight, const QList<QRect>& lines = {},
                                       const QList<QRect>& darkAreas = {});

    // A copy of the area in which every gap wider than kWideGap line heights inside a text line is
    // narrowed to one line height. The engine judges a line's words from their neighbours: a cell of
    // a table far from the next one was misread alone ("3.1" as "Ciel") or dropped as a column of
    // its own.
    static QImage withNarrowedGaps(const QImage& grey, int lineHeight);
    static constexpr double kWideGap = 1.3;

    // A copy without horizontal rules: pieces of ink no taller than a quarter of a line and as wide
    // as a few words, or as wide as a character where they run out of the image. The ends of a
    // window frame's edge under a terminal's last line made the engine pass over the first word of
    // every line, and the area was read a second time.
    static QImage withoutRules(const QImage& grey, int lineHeight);

    // The boxes of the pieces of ink the size of a character or a mark: not rules, strips or
    // pictures, which are no text.
    static QList<QRect> glyphBoxes(const QImage& grey, int lineHeight);
};
