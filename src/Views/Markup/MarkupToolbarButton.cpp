/*
 * Draws the actions-bar button itself instead of leaving it to the style. sizeHint and paintEvent
 * lay out the same row: a 16 px icon, a 6 px gap, 13 px semibold text, and, for a button that
 * opens its menu at once, a gap and an 8 px chevron. This keeps the painted content matched to the
 * hinted size. The action given at construction supplies the icon, text and enabled state, and the
 * role picks the plate colours.
 */
#include "Views/Markup/MarkupToolbarButton.h"

#include "Views/Markup/EditorPalette.h"

#include <QAction>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int kIconSide = 16;
constexpr int kGap = 6;

QFont labelFont(QFont font)
{
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

MarkupToolbarButton::MarkupToolbarButton(QAction* action, Role role, QWidget* parent)
    : QToolButton(parent)
    , m_role(role)
{
    // The button takes its text, icon and enabled state from the action and triggers it when
    // clicked.
    setDefaultAction(action);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
}

QSize MarkupToolbarButton::sizeHint() const
{
    const QFontMetrics metrics(labelFont(font()));
    int width = 0;
    if (!icon().isNull()) {
        width += kIconSide;
    }
    if (toolButtonStyle() != Qt::ToolButtonIconOnly && !text().isEmpty()) {
        // Example: an icon plus a 40 px title gives 16 + 6 + 40 = 62; an instant-popup menu adds
        // 14, and the padding adds 20, for a width of 96. The height is the larger of 16 and the
        // font height, plus 14.
        width += (width > 0 ? kGap : 0) + metrics.horizontalAdvance(text());
    }
    if (popupMode() == QToolButton::InstantPopup) {
        width += kGap + 8;
    }
    return QSize(width + 20, std::max(kIconSide, metrics.height()) + 14);
}

void MarkupToolbarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool pressed = isDown();
    if (pressed) {
        painter.setOpacity(0.94);
    }
    QColor fill;
    QColor border;
    if (m_role == Role::primary) {
        fill =
            pressed ? EditorPalette::chromePrimaryActionPressed() : EditorPalette::chromePrimaryActionFill();
        border = EditorPalette::chromePrimaryActionPressed();
    } else {
        fill = EditorPalette::chromeControlFill();
        if (pressed) {
            // A pressed standard button lowers the fill's alpha to 0.9 on top of the 0.94 painter
            // opacity; a primary button uses the pressed colour instead.
            fill.setAlphaF(0.9f);
        }
        border = EditorPalette::chromeControlBorder();
    }
    // The half-pixel inset keeps the 1 px border on the pixel grid and inside the widget.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(plate, 9, 9);
    painter.fillPath(path, fill);
    painter.setPen(QPen(border, 1));
    painter.drawPath(path);

    // A disabled control reads as such; the plate stays as it is.
    if (!isEnabled()) {
        // This opacity is set after the plate is drawn, so it dims only the icon, text and
        // chevron.
        painter.setOpacity(0.4);
    }
    const QFont font = labelFont(this->font());
    const QFontMetrics metrics(font);
    const bool showsText = toolButtonStyle() != Qt::ToolButtonIconOnly && !text().isEmpty();
    const int textWidth = showsText ? metrics.horizontalAdvance(text()) : 0;
    const int iconWidth = icon().isNull() ? 0 : kIconSide;
    const int indicator = popupMode() == QToolButton::InstantPopup ? kGap + 8 : 0;
    const int content = iconWidth + (iconWidth && showsText ? kGap : 0) + textWidth + indicator;
    // The content is centred; for example, a 96 px button with 76 px of content starts at x 10.
    double x = (width() - content) / 2.0;
    if (iconWidth) {
        icon().paint(&painter, QRect(int(x), (height() - kIconSide) / 2, kIconSide, kIconSide),
                     Qt::AlignCenter, QIcon::Normal);
        x += kIconSide + (showsText ? kGap : 0);
    }
    painter.setPen(EditorPalette::chromePrimaryText());
    painter.setFont(font);
    if (showsText) {
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        x += textWidth;
    }
    if (indicator) {
        // The menu's small down chevron.
        const QPointF tip(x + kGap + 4, height() / 2.0 + 2);
        painter.drawLine(tip + QPointF(-3.5, -3.5), tip);
        painter.drawLine(tip, tip + QPointF(3.5, -3.5));
    }
}
