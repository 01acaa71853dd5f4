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
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 30) % 360;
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
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = std::max(1.5, m_diameter / 8.0);
    const QRectF ring = QRectF(rect()).adjusted(width, width, -width, -width);
    QColor track = m_color;
    track.setAlphaF(m_color.alphaF() * 0.25f);
    painter.setPen(QPen(track, width));
    painter.drawEllipse(ring);
    painter.setPen(QPen(m_color, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}
