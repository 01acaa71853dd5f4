// Draws the application icon at build time, so the repository holds no binary image.
#include "Views/QuillshotLogo.h"

#include <QImage>
#include <QPainter>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    // Takes exactly the pixel edge length and the PNG path; code 2 marks a usage error and 1 a
    // failed save.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    // atoi gives 0 for text that is not a number, so such input is refused here too.
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "size must be between 16 and 1024\n");
        return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QuillshotLogo::paint(painter, QRectF(0, 0, size, size));
    painter.end();

    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
