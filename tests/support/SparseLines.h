#pragma once

#include <QImage>

// Short lines at the left of plain white paper, as `seq` prints them: each line's number (1000 and
// up) as faint grey one-pixel marks, so that the rows of two frames differ by little once averaged
// over the width.
namespace SparseLines {

// Rows from one line to the next.
constexpr int pitch = 17;

inline QImage page(int width, int lines)
{
    QImage image(width, lines * pitch, QImage::Format_RGB32);
    image.fill(Qt::white);
    for (int line = 0; line < lines; ++line) {
        const int number = 1000 + line;
        for (int y = line * pitch + 4; y < line * pitch + 12; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int bit = 0; bit < 11; ++bit) {
                if ((number >> bit) & 1) {
                    row[3 + bit] = qRgb(200, 200, 200);
                }
            }
        }
    }
    return image;
}

} // namespace SparseLines
