#include "Views/Library/LibraryGridView.h"

#include "Views/Library/LibraryTileDelegate.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

LibraryGridView::LibraryGridView(QWidget* parent)
    : QListView(parent)
    , m_delegate(new LibraryTileDelegate(this))
{
    setItemDelegate(m_delegate);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    setDragEnabled(false);
    // The cells carry half the space between tiles, the margins the rest of the padding. (The
    // list's own spacing is ignored once it lays out a grid.)
    const int margin = padding - LibraryTileDelegate::cellInset;
    setViewportMargins(margin, margin, margin, margin);
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    layOutColumns();
}

int LibraryGridView::tileWidthFor(int viewportWidth)
{
    const int available = std::max(0, viewportWidth);
    // One pixel is kept free: a row that fills the width exactly wraps its last cell.
    const int columns = std::max(1, (available - 1) / (minimumTileWidth + tileSpacing));
    const int width = (available - 1) / columns - tileSpacing;
    return std::clamp(width, 1, maximumTileWidth);
}

QList<int> LibraryGridView::visibleRows() const
{
    QList<int> rows;
    if (!model()) {
        return rows;
    }
    const QRect shown = viewport()->rect();
    for (int row = 0; row < model()->rowCount(); ++row) {
        if (visualRect(model()->index(row, 0)).intersects(shown)) {
            rows.append(row);
        }
    }
    return rows;
}

void LibraryGridView::resizeEvent(QResizeEvent* event)
{
    layOutColumns();
    QListView::resizeEvent(event);
}

void LibraryGridView::layOutColumns()
{
    // The list lays its rows out as if the scroll bar were there, shown or not.
    const int scrollBar =
        verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded ? verticalScrollBar()->sizeHint().width() : 0;
    const int width = tileWidthFor(maximumViewportSize().width() - scrollBar);
    if (width == m_delegate->tileWidth() && gridSize() == m_delegate->cellSize()) {
        return;
    }
    m_delegate->setTileWidth(width);
    setGridSize(m_delegate->cellSize());
}
