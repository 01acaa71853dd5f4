/*
 * Draws the app's icon art in a 256-unit square scaled to a given frame. icon() renders that art
 * at several sizes when the icon theme has no matching icon.
 */
#include "Views/QuillshotLogo.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

void QuillshotLogo::paint(QPainter& painter, const QRectF& frame)
{
    // save and restore leave the caller's painter state unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(frame.topLeft());
    // Both axes scale by the frame's width, so the art stays square; a 48-pixel frame gives a
    // scale of 0.1875.
    painter.scale(frame.width() / 256.0, frame.width() / 256.0);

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
    // A closed shape of two curves joined by a short line at the lower end; a round-capped line is
    // then drawn off that end.
    quill.moveTo(206, 40);
    quill.cubicTo(150, 60, 110, 110, 92, 176);
    quill.lineTo(104, 180);
    quill.cubicTo(140, 130, 180, 96, 206, 40);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(240, 240, 245));
    painter.drawPath(quill);
    painter.setPen(QPen(QColor(240, 240, 245), 6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(96, 178), QPointF(80, 214));
    painter.restore();
}

QIcon QuillshotLogo::icon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("quillshot"));
    if (!themed.isNull()) {
        return themed;
    }
    QIcon drawn;
    // Several sizes let QIcon pick the nearest pixmap wherever it is shown.
    for (int size : {48, 96, 192, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(painter, QRectF(0, 0, size, size));
        // The painter is ended before the pixmap is handed to the icon.
        painter.end();
        drawn.addPixmap(pixmap);
    }
    return drawn;
}
