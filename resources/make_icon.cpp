// Draws the application icon at build time, so the repository holds no binary image.
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SIZE OUTPUT.png\n", argv[0]);
        return 2;
    }
    const int size = std::atoi(argv[1]);
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "size must be between 16 and 1024\n");
        return 2;
    }
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);

    // The editor's dark chrome as the tile.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0.085f, 0.089f, 0.102f));
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 52, 52);

    // A lens in the annotation red.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(1.0f, 0.231f, 0.188f), 18));
    painter.drawEllipse(QPointF(112, 144), 62, 62);

    // A quill crossing it.
    QPainterPath quill;
    quill.moveTo(206, 40);
    quill.cubicTo(150, 60, 110, 110, 92, 176);
    quill.lineTo(104, 180);
    quill.cubicTo(140, 130, 180, 96, 206, 40);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 240, 245));
    painter.drawPath(quill);
    painter.setPen(QPen(QColor(240, 240, 245), 6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(96, 178), QPointF(80, 214));
    painter.end();

    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
