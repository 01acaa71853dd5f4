#pragma once

// Pictures that compress as badly as real ones: for saves, encoders and writes that must take time;
// and what a test reads off a picture.
#include <QImage>
#include <QSize>

#include <algorithm>
#include <cmath>

namespace TestImages {

// Opaque noise, which neither PNG nor JPEG makes small; the same for the same seed.
inline QImage noise(QSize size, quint32 seed = 7)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            row[x] = 0xff000000u | (seed >> 8);
        }
    }
    return image;
}

// Smooth light and shade with fine grain, as a camera gives: PNG makes it hardly smaller.
inline QImage photoLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    quint32 seed = 17;
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28) - 8;
            const double u = double(x) / size.width();
            const double v = double(y) / size.height();
            row[x] = qRgb(std::clamp(int(128 + 90 * std::sin(6 * u + 2 * v)) + grain, 0, 255),
                          std::clamp(int(120 + 80 * std::cos(5 * v - 3 * u)) + grain, 0, 255),
                          std::clamp(int(110 + 70 * std::sin(9 * u * v + 1)) + grain, 0, 255));
        }
    }
    return image;
}

// The mean grey level of a picture, 0 to 255: a dimmed overlay over it reads darker.
inline double brightness(const QImage& picture)
{
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < grey.height(); ++y) {
        for (int x = 0; x < grey.width(); ++x) {
            sum += grey.constScanLine(y)[x];
        }
    }
    return grey.isNull() ? 0 : sum / (double(grey.width()) * grey.height());
}

} // namespace TestImages
