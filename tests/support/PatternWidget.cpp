#include "support/PatternWidget.h"

#include <QPainter>

// Sets each pixel (x, y) to RGB (x % 256, y % 256, seed % 256); the widget paints this image at
// its current size on every paint event.
QImage patternImage(const QSize& size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            line[x] = qRgb(x % 256, y % 256, seed % 256);
        }
    }
    return image;
}

void PatternWidget::paintEvent(QPaintEvent*) {
    QPainter(this).drawImage(0, 0, patternImage(size(), m_seed));
}
