#pragma once

#include "Platform/TextRecognizer.h"

#include <QRect>
#include <QString>

// Tesseract with its English model. Screenshots carry small, often light-on-dark text, which
// Tesseract reads poorly as it is: the image is turned grey, the desktop around a grabbed window and
// the thin lines (a frame, borders, rules) taken out, each area of dark background in it inverted (a
// dark page, a bar, a button, a sidebar), and enlarged when its text lines are small, before
// recognition.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    Result recognize(const QImage& image) override;

    // The grey, dark-text-on-light, enlarged image handed to the engine.
    static QImage prepare(const QImage& image);
    // The usual height in pixels of the text lines of a grey, dark-text-on-light image (cap top
    // to descender); 0 when it holds no text lines.
    static int textLineHeight(const QImage& grey);
    // How much that image is enlarged: 1 for text the engine reads as it is.
    static double scaleFor(const QImage& grey);
    // Where a prepared image is cut into the bands read side by side: the top row of each band,
    // then the image height. Cuts run only through rows without ink.
    static QList<int> bandEdges(const QImage& grey);

    // A run of text the engine read on one line, with its box in the image.
    struct TextPiece {
        QRect box;
        QString text;
    };
    // The pieces as lines read top to bottom, each line's pieces left to right and joined by a
    // space: pieces that share most of their height are one line, however the engine split them.
    static QStringList linesInReadingOrder(QList<TextPiece> pieces);

private:
    struct PreparedPage {
        QImage grey;
        // Where the thin lines were taken out and the dark areas inverted, in the prepared image:
        // they part the page into the regions read one after the other.
        QList<QRect> lines;
        QList<QRect> darkAreas;
    };
    static PreparedPage preparePage(const QImage& image);
};
