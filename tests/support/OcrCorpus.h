#pragma once

#include <QImage>
#include <QList>
#include <QString>

// Screenshots of real programs in the layouts text recognition has to read in order, light and
// dark, each with the text it shows: a terminal table with its columns far apart, `top` at 11 px,
// a page set in two columns, a terminal grabbed with a strip of the desktop below it, prose, a light
// page with light text on a dark navigation bar and button, two columns of prose under a strip
// across them, and GTK windows grabbed with their frame and some of the desktop: a dark navigation
// bar over two columns of prose, a dark sidebar beside an article, a list beside a preview. Each is
// also read in a 1 px dark frame and with a 1 px dark line along its left edge, as a grab takes in
// a window's border.
// The tests hold recognition to them and the benchmark prints its figures on them.
class OcrCorpus {
public:
    struct Case {
        QString name;
        QImage image;
        // The lines as a reader reads them: top to bottom, a page's columns one after the other,
        // a table's rows across.
        QString text;
    };

    static QList<Case> cases();

    // The image in a frame of kFrameShade one pixel wide, and with such a line added along its left
    // edge.
    static QImage framed(const QImage& image);
    static QImage withLineAlongLeftEdge(const QImage& image);
    static constexpr QRgb kFrameShade = 0xff3c3c3c;

    // Character edits from the true text to the read one, as a share of the true text's length.
    // Lines are compared in order, with runs of spaces as one and blank lines left out: the
    // alignment of a table is no text, and lines out of order cost most of their characters.
    static double characterErrorRate(const QString& truth, const QString& read);

    // The fewest single characters inserted, removed or replaced that turn one text into the other.
    static int editDistance(const QString& from, const QString& to);
};
