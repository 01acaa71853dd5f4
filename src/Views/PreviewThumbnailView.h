#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

// The preview's face: the capture scaled to fit (aspect kept, whole image visible) inside
// rounded corners with a faint white border. Any press runs the click action; hovering dims it.
class PreviewThumbnailView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)
public:
    PreviewThumbnailView(const QSize& size, const QImage& image, std::function<void()> onClick,
                         QWidget* parent = nullptr);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);

    // Where the image is drawn: centred, as large as fits.
    QRectF imageRect() const;

    static constexpr qreal hoverOpacity = 0.85;
    static constexpr int hoverAnimationMs = 150;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void animateOpacity(qreal target);

    // A copy scaled down once: the capture itself (at 4K, 32 MiB of screen memory) is not kept
    // for as long as the preview shows, nor scaled at every paint.
    QImage m_image;
    QSize m_imageSize;
    std::function<void()> m_onClick;
    qreal m_opacity = 1.0;
};
