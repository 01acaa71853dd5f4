#include "Views/MenuBarLabel.h"

#include "Services/SyncService.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

void drawGlyph(QPainter& painter, int size)
{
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
}

// A filled red circle with a white exclamation mark, 10 of the icon's 18 units across, in the
// top-right corner. It would read best slightly past the corner, but a tray slot clips anything
// outside the icon, so it sits flush in it.
void drawBadge(QPainter& painter, int size)
{
    const qreal unit = size / 18.0;
    const qreal diameter = 10.0 * unit;
    QRectF circle(size - diameter, 0, diameter, diameter);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    painter.drawEllipse(circle);
    painter.setBrush(Qt::white);
    const qreal barWidth = 1.6 * unit;
    const QPointF centre = circle.center();
    painter.drawRoundedRect(
        QRectF(centre.x() - barWidth / 2, circle.top() + 2.0 * unit, barWidth, 4.0 * unit), barWidth / 2,
        barWidth / 2);
    painter.drawEllipse(QPointF(centre.x(), circle.bottom() - 2.2 * unit), barWidth / 1.6, barWidth / 1.6);
}

} // namespace

MenuBarLabel::MenuBarLabel(SyncService* syncService, QObject* parent)
    : QObject(parent)
    , m_syncService(syncService)
{
    if (m_syncService) {
        connect(m_syncService, &SyncService::syncStatusChanged, this, &MenuBarLabel::update);
    }
    update();
}

void MenuBarLabel::update()
{
    const bool badge = m_syncService && m_syncService->syncStatus().kind == SyncStatus::Kind::storageFull;
    if (badge == m_showsBadge) {
        return;
    }
    m_showsBadge = badge;
    Q_EMIT iconChanged();
}

QPixmap MenuBarLabel::draw(int size, bool badge)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawGlyph(painter, size);
    if (badge) {
        drawBadge(painter, size);
    }
    return pixmap;
}

QIcon MenuBarLabel::icon() const
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(draw(size, m_showsBadge));
    }
    return icon;
}

QString MenuBarLabel::toolTip() const
{
    return QStringLiteral("Quillshot");
}
