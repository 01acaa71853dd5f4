/*
 * A fixed-size, transparent widget that draws a spinning arc. A timer runs only while the widget
 * is shown, and each tick turns the arc and repaints it. The drawing is a static function, so
 * callers can draw the same frame into their own painters.
 */
#include "VeldaneAccount/Internal/ActivitySpinner.h"

#include <QPainter>
#include <QTimer>

ActivitySpinner::ActivitySpinner(const QColor& color, int diameter, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_diameter(diameter)
    , m_timer(new QTimer(this))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer->setInterval(frameIntervalMs);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // It wraps at a full turn, so a turn takes twelve frames, or 600 ms at 50 ms per frame.
        // For example, 330 + 30 becomes 0.
        m_angle = (m_angle + angleStep) % 360;
        update();
    });
}

bool ActivitySpinner::isSpinning() const
{
    return m_timer->isActive();
}

void ActivitySpinner::showEvent(QShowEvent*)
{
    m_timer->start();
}

void ActivitySpinner::hideEvent(QHideEvent*)
{
    // Nothing turns while nobody can see it.
    m_timer->stop();
}

void ActivitySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_color, m_angle);
}

void ActivitySpinner::paint(QPainter& painter, const QRectF& frame, const QColor& color, int angle)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The stroke is one eighth of the shorter side and never less than 1.5. A 16-pixel frame gives
    // a stroke of 2.
    const qreal width = std::max(1.5, std::min(frame.width(), frame.height()) / 8.0);
    // The ring is inset by the stroke width so that the pen is not clipped at the widget's edge.
    const QRectF ring = frame.adjusted(width, width, -width, -width);
    QColor track = color;
    track.setAlphaF(color.alphaF() * 0.25f);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arc angles in sixteenths of a degree and counts positive angles
    // counter-clockwise. Negating the angle makes the 100-degree arc advance clockwise.
    painter.drawArc(ring, -angle * 16, 100 * 16);
    painter.restore();
}
