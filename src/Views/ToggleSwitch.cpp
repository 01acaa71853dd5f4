/*
 * Paints a checkable button as a pill-shaped track with a round white knob.
 */
#include "Views/ToggleSwitch.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(const QColor& tint, QWidget* parent)
    : QAbstractButton(parent)
    , m_tint(tint)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    // The outline appears only while the switch has keyboard focus.
    painter.setPen(hasFocus() ? QPen(QColor::fromRgbF(1, 1, 1, 0.5f), 1.5) : Qt::NoPen);
    painter.setBrush(isChecked() ? m_tint : QColor::fromRgbF(1, 1, 1, 0.18f));
    painter.drawRoundedRect(track, radius, radius);

    const qreal knob = track.height() - 4;
    // The default 40 × 24 size gives a 22-high track and an 18 knob, so x is 3 when off and 39 − 2
    // − 18 = 19 when on, 2 px from either end.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}
