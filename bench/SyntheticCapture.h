#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>

// A capture-like picture for the editor benchmarks: a gradient under many coloured bars, the
// same every run, so figures stay comparable.
inline QImage syntheticCapture(int width, int height, int bars)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(1, QColor(220, 200, 170));
    painter.fillRect(image.rect(), sky);
    QRandomGenerator random(7);
    for (int i = 0; i < bars; ++i) {
        painter.fillRect(QRect(random.bounded(width), random.bounded(height), 40 + random.bounded(400),
                               10 + random.bounded(60)),
                         QColor::fromRgb(random.generate() | 0xff000000));
    }
    return image;
}
