/*
 * Renders single-colour symbol images at a given size, colour and pixel ratio. pixmap() prefers
 * the desktop's icon theme and centres the theme's icon on a square canvas; otherwise it renders
 * the SVG bundled in the resources under :/symbols/. Both paths draw the shape first and then tint
 * it, so only the source's alpha survives. bundledIcon() packs the bundled SVG at ratios 1 and 2,
 * each with a dimmed copy for the disabled state.
 */
#include "Platform/SymbolImage.h"

#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace {

QString bundledPath(const QString& name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

// SourceIn keeps each pixel's alpha and replaces its colour, scaled by the colour's own alpha. A
// multicoloured symbol therefore comes out flat, with its antialiased edges intact.
QPixmap tinted(QImage image, const QColor& color, qreal devicePixelRatio)
{
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QImage blankImage(int size, qreal devicePixelRatio)
{
    // The canvas side is size × ratio, rounded, and at least one pixel: size 16 at ratio 1.5 gives
    // 24 pixels, and size 0 still gives a 1×1 image.
    const int pixels = std::max(1, int(std::lround(size * devicePixelRatio)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

bool SymbolImage::isBundled(const QString& name)
{
    return QFile::exists(bundledPath(name));
}

QIcon SymbolImage::bundledIcon(const QString& name, const QColor& color, int size)
{
    QColor dimmed = color;
    // The SourceIn fill multiplies this 35% alpha into the symbol's own alpha, which fades the
    // disabled pixmaps.
    dimmed.setAlphaF(0.35f);
    QIcon icon;
    for (qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(bundledPixmap(name, size, color, ratio), QIcon::Normal);
        icon.addPixmap(bundledPixmap(name, size, dimmed, ratio), QIcon::Disabled);
    }
    return icon;
}

QPixmap SymbolImage::bundledPixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    // A missing or unreadable SVG yields a null pixmap, not a blank one.
    if (!QFile::exists(bundledPath(name))) {
        return {};
    }
    QSvgRenderer renderer(bundledPath(name));
    if (!renderer.isValid()) {
        return {};
    }
    QImage image = blankImage(size, devicePixelRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The SVG is drawn into the whole square canvas.
    renderer.render(&painter, QRectF(image.rect()));
    painter.end();
    return tinted(std::move(image), color, devicePixelRatio);
}

QPixmap SymbolImage::pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio)
{
    if (QIcon::hasThemeIcon(name)) {
        const QIcon icon = QIcon::fromTheme(name);
        const QImage rendered = icon.pixmap(QSize(size, size), devicePixelRatio).toImage();
        if (!rendered.isNull()) {
            // Themes hand out the nearest size they have: centred on a canvas of the size asked.
            QImage image = blankImage(size, devicePixelRatio);
            QPainter painter(&image);
            QImage source = rendered.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // A ratio of 1 makes the image measured and drawn in physical pixels, like the canvas,
            // which gets its ratio only in tinted().
            source.setDevicePixelRatio(1.0);
            // The icon is scaled to fit while keeping its aspect. A 22×22 icon on a 32-pixel
            // canvas grows to 32×32; a 32×16 one stays 32×16 and is centred with 8 pixels above.
            const QRect target = QRect(QPoint(0, 0), source.size().scaled(image.size(), Qt::KeepAspectRatio));
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(target.translated((image.width() - target.width()) / 2,
                                                (image.height() - target.height()) / 2),
                              source);
            painter.end();
            return tinted(std::move(image), color, devicePixelRatio);
        }
    }
    // This fallback covers names the theme lacks and theme icons whose image comes back null.
    return bundledPixmap(name, size, color, devicePixelRatio);
}
