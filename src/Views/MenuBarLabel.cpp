#include "Views/MenuBarLabel.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 16.0;
    // Viewfinder corners, so the icon reads as "capture" on light and dark panels alike.
    QPen pen(QColor(235, 235, 240), 1.6 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    const qreal a = 1.5 * unit;
    const qreal b = 14.5 * unit;
    const qreal c = 4.5 * unit;
    painter.drawPolyline(QPolygonF{{a, a + c}, {a, a}, {a + c, a}});
    painter.drawPolyline(QPolygonF{{b - c, a}, {b, a}, {b, a + c}});
    painter.drawPolyline(QPolygonF{{a, b - c}, {a, b}, {a + c, b}});
    painter.drawPolyline(QPolygonF{{b - c, b}, {b, b}, {b, b - c}});
    // The quill.
    QPainterPath quill;
    quill.moveTo(11.5 * unit, 4.0 * unit);
    quill.cubicTo(8.0 * unit, 5.0 * unit, 5.5 * unit, 8.5 * unit, 5.0 * unit, 11.5 * unit);
    quill.cubicTo(8.0 * unit, 10.5 * unit, 10.5 * unit, 8.0 * unit, 11.5 * unit, 4.0 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    painter.drawPath(quill);
    return pixmap;
}

} // namespace

QIcon MenuBarLabel::icon() const
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(drawIcon(size));
    }
    return icon;
}

QString MenuBarLabel::toolTip() const
{
    return QStringLiteral("Quillshot");
}
