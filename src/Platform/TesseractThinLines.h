#pragma once

#include <QImage>
#include <QList>
#include <QRect>

// The thin dark lines of a grey image: a window's frame, borders, separators, table rules,
// vertical or horizontal, at the edge or inside. They are no text, yet to the page layout a
// frame's side had ink in every row, joining columns side by side into one, and a frame touching a
// dark bar made the bar one piece with it, too sparse to be taken for the bar's background.
class TesseractThinLines {
public:
    struct Removed {
        // The image with each thin line painted over with the shades on either side of it.
        QImage grey;
        // Where the lines ran: the edges of panels, and the rules between parts of a page.
        QList<QRect> lines;
    };

    // A thin line is at most kThickest pixels across, at least kMinLength long and of one shade,
    // and along a quarter of kMinLength at least it is darker by kContrast than what lies on both
    // sides of it (on its one side, at the image's edge); elsewhere it runs along something about
    // as dark as itself (a frame beside a dark bar) or across another line. A character's strokes are
    // shorter. Lines lighter than their sides are left: they keep dark areas apart, and once those
    // are inverted they are dark lines themselves.
    static Removed removed(const QImage& grey);

    static constexpr int kThickest = 2;
    static constexpr int kMinLength = 40;
    // Low enough for a light grey separator on white (#e1e1e1), which parts a list from its
    // preview.
    static constexpr int kContrast = 20;
};
