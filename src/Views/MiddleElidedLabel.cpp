/*
 * Draws one line of text shortened in the middle to fit its width. setText stores the string and
 * copies it into the tooltip and accessible name. shownText elides against contentsRect on every
 * call, so each resize changes what paintEvent draws.
 */
#include "Views/MiddleElidedLabel.h"

#include <QPainter>

MiddleElidedLabel::MiddleElidedLabel(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setText(const QString& text)
{
    // An equal string returns early, so repeated calls cause no relayout or repaint.
    if (text == m_text) {
        return;
    }
    m_text = text;
    setToolTip(text);
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString MiddleElidedLabel::shownText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideMiddle, contentsRect().width());
}

QSize MiddleElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const
{
    // Lets a layout shrink the label to about six average characters wide.
    return {fontMetrics().averageCharWidth() * 6, fontMetrics().height()};
}

void MiddleElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}
