/*
 * Builds plain-text labels with a pixel-sized font, coloured through the palette's WindowText role
 * so that setColor can recolour them later.
 */
#include "VeldaneAccount/Internal/PlainLabel.h"

#include <QLabel>

QLabel* PlainLabel::make(const QString& text, int pixelSize, QFont::Weight weight, const QColor& color,
                         QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    // Starts from the label's own font so the family stays the system's, and changes only size and
    // weight.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    label->setFont(font);
    // Inside a button a label would otherwise take the button's text colour.
    label->setForegroundRole(QPalette::WindowText);
    setColor(label, color);
    return label;
}

void PlainLabel::setColor(QLabel* label, const QColor& color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}
