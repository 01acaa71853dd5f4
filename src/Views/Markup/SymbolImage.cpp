/*
 * Draws the bundled SVG symbols in a chosen colour. pixmap() loads the drawing, replaces the
 * literal text currentColor with the colour's hex code, and renders it into a transparent square
 * sized for the pixel ratio. icon() builds normal and dimmed disabled pixmaps at ratios 1 and 2.
 */
#include "Views/Markup/SymbolImage.h"

#include <QFile>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace {

QString resourcePath(const QString& name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

} // namespace

bool SymbolImage::exists(const QString& name)
{
    return QFile::exists(resourcePath(name));
}

QPixmap SymbolImage::pixmap(const QString& name, qreal side, const QColor& color, qreal devicePixelRatio)
{
    // A side of 16 at ratio 2 gives 32 device pixels. Rounding up and the minimum of 1 keep a tiny
    // or zero side from giving an empty pixmap.
    const int pixels = std::max(1, int(std::ceil(side * devicePixelRatio)));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    QFile file(resourcePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return pixmap;
    }
    QByteArray drawing = file.readAll();
    // The hex form drops alpha, so alpha is applied through setOpacity below.
    drawing.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(drawing);
    QPainter painter(&pixmap);
    painter.setOpacity(color.alphaF());
    renderer.render(&painter, QRectF(0, 0, side, side));
    return pixmap;
}

QIcon SymbolImage::icon(const QString& name, const QColor& color, qreal side)
{
    QIcon icon;
    for (qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(pixmap(name, side, color, ratio), QIcon::Normal);
        QColor dimmed = color;
        // Disabled copies are the same colour at 0.35 alpha.
        dimmed.setAlphaF(0.35f);
        icon.addPixmap(pixmap(name, side, dimmed, ratio), QIcon::Disabled);
    }
    return icon;
}
