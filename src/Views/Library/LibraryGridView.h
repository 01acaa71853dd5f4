#pragma once

#include <QListView>

class LibraryTileDelegate;

// A grid of library tiles whose columns adapt to the width: as many as fit at 168 pixels or more,
// sharing the row (240 at most), 16 pixels apart and 20 pixels in from the edges. Draws nothing
// of its own behind the tiles.
class LibraryGridView : public QListView {
    Q_OBJECT
public:
    static constexpr int minimumTileWidth = 168;
    static constexpr int maximumTileWidth = 240;
    static constexpr int tileSpacing = 16;
    static constexpr int padding = 20;

    explicit LibraryGridView(QWidget* parent = nullptr);

    LibraryTileDelegate* tileDelegate() const { return m_delegate; }

    // The tile width for rows of that width.
    static int tileWidthFor(int viewportWidth);
    // The rows of the model whose tiles are at least partly in view.
    QList<int> visibleRows() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutColumns();

    LibraryTileDelegate* m_delegate;
};
