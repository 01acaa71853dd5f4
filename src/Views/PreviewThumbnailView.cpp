/*
 * Draws a capture thumbnail that runs a callback when pressed and dims while hovered. The
 * constructor keeps a copy scaled to fit twice the widget size and remembers the original size.
 * imageRect uses that size to fit and centre the picture. paintEvent clips the image to rounded
 * corners and adds a border, all at m_opacity, which enter and leave events animate through the
 * opacity property.
 */
#include "Views/PreviewThumbnailView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

namespace {
constexpr qreal kCornerRadius = 10.0;
}

PreviewThumbnailView::PreviewThumbnailView(const QSize& size, const QImage& image,
                                           std::function<void()> onClick, QWidget* parent)
    : QWidget(parent)
    , m_image(image.isNull() ? image : image.scaled(size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation))
    , m_imageSize(image.size())
    , m_onClick(std::move(onClick))
{
    setFixedSize(size);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

void PreviewThumbnailView::setOpacity(qreal opacity)
{
    m_opacity = opacity;
    update();
}

QRectF PreviewThumbnailView::imageRect() const
{
    if (m_image.isNull()) {
        return {};
    }
    // Worked example: a 3840×2160 capture in a 200×120 view fits as 200×112.5 at (0, 3.75),
    // leaving thin bands above and below.
    const QSizeF fitted = QSizeF(m_imageSize).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
}

void PreviewThumbnailView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // The opacity applies to the image and the border alike.
    painter.setOpacity(m_opacity);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
    painter.save();
    painter.setClipPath(outline);
    painter.drawImage(imageRect(), m_image);
    painter.restore();
    painter.setPen(QPen(QColor(255, 255, 255, 51), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
}

void PreviewThumbnailView::mousePressEvent(QMouseEvent*)
{
    if (m_onClick) {
        m_onClick();
    }
}

void PreviewThumbnailView::enterEvent(QEnterEvent*)
{
    animateOpacity(hoverOpacity);
}

void PreviewThumbnailView::leaveEvent(QEvent*)
{
    animateOpacity(1.0);
}

void PreviewThumbnailView::animateOpacity(qreal target)
{
    // The animation starts from the current opacity, so leaving during the dimming reverses from
    // wherever it stands.
    auto* animation = new QPropertyAnimation(this, "opacity", this);
    animation->setDuration(hoverAnimationMs);
    animation->setEndValue(target);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
