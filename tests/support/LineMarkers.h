#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

// Test pages whose lines carry a machine-readable number at their start: a magenta cell, then two
// cells whose colours, taken from the 6x6x6 colour cube of 256-colour terminals, give the number
// (first cell × 216 + second cell). A picture of the page tells which lines it holds.
namespace LineMarkers {

// The three cell colours of line number.
QList<QColor> cellColours(int number);
// The xterm 256-colour indices of those cells.
QList<int> cellColourIndices(int number);

struct Line {
    int number = 0;
    // Pixel rows of the marker in the picture.
    int top = 0;
    int height = 0;
};

// The marked lines of a picture from top to bottom (consecutive rows showing one number), and
// the rows whose marker could not be read (a line drawn in part).
struct Reading {
    QList<Line> lines;
    QList<int> unreadableRows;
};
Reading read(const QImage& image);

// Empty when the picture holds the lines first..last each exactly once, in order, whole (lines
// cut by the picture's top or bottom edge excepted) and, when gaps is given, line n's marker top
// gaps[n] rows below line n - 1's; otherwise what is wrong.
QString check(const Reading& reading, const QImage& image, int first, int last, const QList<int>& gaps = {});

} // namespace LineMarkers
