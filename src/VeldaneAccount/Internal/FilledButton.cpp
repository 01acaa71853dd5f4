/*
 * Draws a custom push button. The constructor fixes the look, font and focus behaviour, and
 * sizeHint and paintEvent share the same padding and icon-spacing arithmetic. focusInEvent records
 * whether focus came from the keyboard, and paintEvent draws the focus ring only then. The icon is
 * a callback that paintEvent calls with a frame placed just before the title.
 */
#include "VeldaneAccount/Internal/FilledButton.h"

#include "Platform/SymbolImage.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr int iconSpacing = 10;
// Added above and below the taller of text and icon in sizeHint.
constexpr int verticalPadding = 6;
} // namespace

FilledButton::FilledButton(const QString& title, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(std::move(look))
{
    setText(title);
    setAccessibleName(title);
    setFont(m_look.font);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Expanding width and fixed height: the button can widen with its row but keeps the height
    // from sizeHint.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void FilledButton::setIconPainter(IconPainter painter, QSizeF size)
{
    m_iconPainter = std::move(painter);
    m_iconSize = size;
    // The icon changes the size hint, so the layout is told before the repaint.
    updateGeometry();
    update();
}

FilledButton::IconPainter FilledButton::symbol(const QString& iconName)
{
    return [iconName](QPainter& painter, const QRectF& frame, const QColor& foreground) {
        // The pixmap is requested at the device's pixel ratio; without a paint device the ratio is
        // 1.
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        const int size = int(std::lround(std::min(frame.width(), frame.height())));
        painter.drawPixmap(frame.topLeft(), SymbolImage::pixmap(iconName, size, foreground, ratio));
    };
}

QSize FilledButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A pixel to spare: the advance is rounded, the eliding that paints it is not.
    int width = metrics.horizontalAdvance(text()) + 1 + 2 * m_look.horizontalPadding;
    int height = metrics.height();
    if (m_iconPainter) {
        width += int(std::ceil(m_iconSize.width())) + iconSpacing;
        height = std::max(height, int(std::ceil(m_iconSize.height())));
    }
    // Example: text 80 px wide and 17 px high, padding 12: width 80 + 1 + 24 = 105, height the
    // larger of minimumHeight and 29.
    return {width, std::max(m_look.minimumHeight, height + 2 * verticalPadding)};
}

QSize FilledButton::minimumSizeHint() const
{
    // The width is only the padding, so a narrow layout may shrink the title down to an ellipsis.
    return {2 * m_look.horizontalPadding, sizeHint().height()};
}

void FilledButton::focusInEvent(QFocusEvent* event)
{
    const Qt::FocusReason reason = event->reason();
    // Mouse clicks and other focus reasons clear the flag, so a clicked button shows no ring.
    m_keyboardFocus =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void FilledButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_look.opacity);

    const QRectF bounds = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(bounds, m_look.cornerRadius, m_look.cornerRadius);
    painter.fillPath(shape, m_look.fill);
    if (m_look.border) {
        // Inside the edge, so the border does not make the button any larger.
        painter.setPen(QPen(*m_look.border, 1));
        painter.setBrush(Qt::NoBrush);
        const qreal radius = std::max<qreal>(0, m_look.cornerRadius - 0.5);
        painter.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    if (hasFocus() && m_keyboardFocus) {
        QColor ring = m_look.foreground;
        ring.setAlphaF(0.5f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), m_look.cornerRadius, m_look.cornerRadius);
    }

    const QFontMetrics metrics(font());
    const qreal iconWidth = m_iconPainter ? m_iconSize.width() + iconSpacing : 0;
    // The room left for the title after padding and icon; it never goes below 0, so elidedText
    // gets 0 at worst.
    const qreal available = std::max<qreal>(0, bounds.width() - 2 * m_look.horizontalPadding - iconWidth);
    const QString title = metrics.elidedText(text(), Qt::ElideRight, int(available));
    const qreal rowWidth = iconWidth + metrics.horizontalAdvance(title);
    // Icon and title are centred as one row: a 100 px row in a 200 px button starts at x = 50.
    qreal x = bounds.center().x() - rowWidth / 2;
    if (m_iconPainter) {
        const QRectF frame(QPointF(x, bounds.center().y() - m_iconSize.height() / 2), m_iconSize);
        m_iconPainter(painter, frame, m_look.foreground);
        x += iconWidth;
    }
    painter.setPen(m_look.foreground);
    painter.setFont(font());
    // The text rectangle gets the same spare pixel that sizeHint adds, so a title that just fits
    // is drawn whole.
    painter.drawText(QRectF(x, bounds.top(), rowWidth - iconWidth + 1, bounds.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title);
}
