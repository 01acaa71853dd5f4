#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

// Fills one overlay panel: the frozen still of its screen, dimmed, on which the user drags a
// rectangle. Reports the finished rectangle in global points (top-left origin) or Escape; knows
// nothing of capturing.
class SelectionOverlayView : public QWidget {
    Q_OBJECT
public:
    // Drags narrower or lower than this (points) are dropped so the user can try again.
    static constexpr qreal minimumSelectionSize = 10;

    explicit SelectionOverlayView(QWidget* parent = nullptr);

    quint32 displayID;
    std::function<void(const QRectF&)> onSelectionComplete;
    std::function<void()> onCancel;

    // The still of this screen; a null image draws no picture.
    QImage frozenImage() const { return m_frozenImage; }
    void setFrozenImage(const QImage& image);

    // Back to idle, for a panel shown again.
    void resetSelection();

    // The rectangle being dragged, in view coordinates.
    QRectF selectionRect() const { return m_selectionRect; }
    bool isSelecting() const { return m_isSelecting; }

    // "W × H" in pixels of a selection at a pixel ratio.
    static QString dimensionsText(const QSizeF& selection, qreal scale);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void drawDimensionsLabel(QPainter& painter);
    QRectF dimensionsLabelRect() const;
    // What a change of the selection repaints: the rectangle, its outline and its label.
    QRect selectionDamage() const;

    QImage m_frozenImage;
    std::optional<QPointF> m_selectionStart;
    QRectF m_selectionRect;
    bool m_isSelecting = false;
};
