/*
 * Paints each library tile and reports the cell size the grid lays out with. The cell is the tile
 * width plus the inset on each side. Its height comes from the picture height and the two text
 * lines' font heights, and paint places the same parts in the same order, so each tile fits the
 * size it reports. Thumbnails are read from the model's thumbnail role, cropped to cover the
 * picture area and kept in the pixmap cache.
 */
#include "Views/Library/LibraryTileDelegate.h"

#include "Platform/SymbolImage.h"
#include "Views/Library/LibraryTiles.h"
#include "Views/Markup/EditorPalette.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>

namespace {

const QString kPlaceholder = QStringLiteral("image-x-generic-symbolic");
constexpr int kPlaceholderSize = 28;

// The thumbnail at the size of its area, made once per key and size: scaling on every paint
// would make scrolling stutter.
QPixmap coverPixmap(const QImage& image, const QString& key, const QSize& area, qreal ratio)
{
    // The key includes the area and the device pixel ratio, so a resized tile or a move to another
    // screen makes a new pixmap rather than reusing one of the wrong size.
    const QString cacheKey =
        QStringLiteral("library-tile|%1|%2x%3@%4").arg(key).arg(area.width()).arg(area.height()).arg(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(cacheKey, &pixmap)) {
        return pixmap;
    }
    // Scaled in device pixels: a 168×112 area at ratio 2 becomes 336×224 pixels, and setting the
    // ratio back on the pixmap makes it draw at 168×112 logical pixels.
    const QSize pixels = (QSizeF(area) * ratio).toSize();
    const QRectF source = LibraryTileDelegate::coverSource(image.size(), QSizeF(pixels));
    pixmap = QPixmap::fromImage(
        image.copy(source.toAlignedRect()).scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    QPixmapCache::insert(cacheKey, pixmap);
    return pixmap;
}

} // namespace

LibraryTileDelegate::LibraryTileDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QFont LibraryTileDelegate::nameFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(7.0, font.pointSizeF() - 0.5));
    return font;
}

QFont LibraryTileDelegate::captionFont()
{
    QFont font = QApplication::font();
    font.setPointSizeF(std::max(6.5, font.pointSizeF() - 1.5));
    return font;
}

int LibraryTileDelegate::tileHeight() const
{
    return pictureHeight + lineSpacing + QFontMetrics(nameFont()).height() + lineSpacing +
           QFontMetrics(captionFont()).height();
}

QSize LibraryTileDelegate::cellSize() const
{
    return QSize(m_tileWidth + 2 * cellInset, tileHeight() + 2 * cellInset);
}

QSize LibraryTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return cellSize();
}

QRectF LibraryTileDelegate::coverSource(const QSize& image, const QSizeF& area)
{
    // With an empty image or area no ratio can be formed, so the whole image is returned
    // unchanged.
    if (image.isEmpty() || area.isEmpty()) {
        return QRectF(QPointF(0, 0), QSizeF(image));
    }
    // The larger ratio makes the image cover the area both ways. For example, a 1000×1000 image
    // for a 200×100 area gives scale max(0.2, 0.1) = 0.2, so 1000×500 is shown, starting at (0,
    // 250): a full-width band from the middle.
    const double scale = std::max(area.width() / image.width(), area.height() / image.height());
    const QSizeF shown(area.width() / scale, area.height() / scale);
    return QRectF(QPointF((image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2), shown);
}

void LibraryTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    // Runs on every paint of the tile, so the same index can be reported many times while it stays
    // in view.
    if (m_shown) {
        m_shown(index);
    }
    const QRect tile = option.rect.adjusted(cellInset, cellInset, -cellInset, -cellInset);
    const QRect picture(tile.left(), tile.top(), tile.width(), pictureHeight);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(picture), cornerRadius, cornerRadius);
    painter->fillPath(rounded, EditorPalette::chromeControlFill());

    const QImage thumbnail = index.data(LibraryTiles::thumbnailRole).value<QImage>();
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (!thumbnail.isNull()) {
        painter->setClipPath(rounded);
        painter->drawPixmap(
            picture.topLeft(),
            coverPixmap(thumbnail, index.data(LibraryTiles::cacheKeyRole).toString(), picture.size(), ratio));
        painter->setClipping(false);
    } else {
        const QPixmap symbol =
            SymbolImage::pixmap(kPlaceholder, kPlaceholderSize, EditorPalette::chromeSecondaryText(), ratio);
        const QRect at(QPoint(0, 0), QSize(kPlaceholderSize, kPlaceholderSize));
        painter->drawPixmap(at.translated(picture.center() - at.center()), symbol);
    }
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    QPen outline(selected ? EditorPalette::chromeSelectionBorder() : EditorPalette::chromeControlBorder(),
                 selected ? 2 : 1);
    painter->setPen(outline);
    painter->setBrush(Qt::NoBrush);
    // Inside the edge, as the picture's own outline.
    const qreal half = outline.widthF() / 2;
    painter->drawRoundedRect(QRectF(picture).adjusted(half, half, -half, -half), cornerRadius - half,
                             cornerRadius - half);

    const QFont name = nameFont();
    const QFontMetrics nameMetrics(name);
    QRect line(tile.left(), picture.bottom() + 1 + lineSpacing, tile.width(), nameMetrics.height());
    painter->setFont(name);
    painter->setPen(EditorPalette::chromePrimaryText());
    painter->drawText(
        line, Qt::AlignLeft | Qt::AlignVCenter,
        nameMetrics.elidedText(index.data(LibraryTiles::nameRole).toString(), Qt::ElideMiddle, tile.width()));

    const QFont caption = captionFont();
    const QFontMetrics captionMetrics(caption);
    line = QRect(tile.left(), line.bottom() + 1 + lineSpacing, tile.width(), captionMetrics.height());
    painter->setFont(caption);
    painter->setPen(EditorPalette::chromeSecondaryText());
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                      captionMetrics.elidedText(index.data(LibraryTiles::captionRole).toString(),
                                                Qt::ElideRight, tile.width()));
    painter->restore();
}
