#pragma once

#include <QStyledItemDelegate>

#include <functional>

// Draws one library tile in its grid cell: the picture area (112 pixels high, rounded, the
// thumbnail filling it or a placeholder symbol), the name shortened in the middle, and the
// caption. Tiles sit 8 pixels inside their cell, so neighbours are 16 apart.
class LibraryTileDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int pictureHeight = 112;
    static constexpr int cornerRadius = 8;
    static constexpr int lineSpacing = 6;
    // Half the space between two tiles.
    static constexpr int cellInset = 8;

    explicit LibraryTileDelegate(QObject* parent = nullptr);

    // The width of a tile; its cell is 16 pixels larger each way.
    void setTileWidth(int width) { m_tileWidth = width; }
    int tileWidth() const { return m_tileWidth; }
    // Picture, name and caption with the spaces between them.
    int tileHeight() const;
    QSize cellSize() const;

    // Called for each tile as it is drawn, that is, while it is in view.
    void setTileShown(std::function<void(const QModelIndex&)> shown) { m_shown = std::move(shown); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static QFont nameFont();
    static QFont captionFont();
    // The part of an image that fills the area without distorting it, centred.
    static QRectF coverSource(const QSize& image, const QSizeF& area);

private:
    int m_tileWidth = 168;
    std::function<void(const QModelIndex&)> m_shown;
};
