#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

// The screen eyedropper: a still of every monitor, taken through the display server as the
// capture overlays take theirs, shown full screen with a crosshair and the colour under it. A
// click hands back that pixel's colour; Escape or a right click hands back nothing. One sampling
// at a time. Main thread only.
class ScreenColorSampler : public QWidget {
    Q_OBJECT
public:
    // Whether the desktop lets the app read the screen's pixels (an X11 session).
    static bool isAvailable();
    // Starts a sampling; onPick runs only when a colour was picked.
    static void sample(std::function<void(const QColor& color)> onPick);
    // The open overlays; empty when no sampling runs.
    static QList<ScreenColorSampler*> overlays();
    // Ends a running sampling without a colour.
    static void cancel();

    // The colour of the still under a point of this overlay.
    QColor colorAt(const QPointF& position) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ScreenColorSampler(const QRect& geometry, QImage still, qreal scale);
    static void finish(const std::optional<QColor>& color);

    QImage m_still;
    qreal m_scale;
    QPointF m_pointer;
};
