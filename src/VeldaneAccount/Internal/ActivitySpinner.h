#pragma once

#include <QColor>
#include <QWidget>

class QPainter;
class QRectF;
class QTimer;

// A small indeterminate progress indicator: an arc turning while the widget is shown.
class ActivitySpinner : public QWidget {
    Q_OBJECT
public:
    explicit ActivitySpinner(const QColor& color, int diameter = 16, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    bool isSpinning() const;

    // One frame of the indicator inside the square, its arc turned by the angle (degrees), for
    // places that draw it themselves (inside a button's label).
    static void paint(QPainter& painter, const QRectF& frame, const QColor& color, int angle);
    // How far the arc turns per frame, and how often a frame comes.
    static constexpr int angleStep = 30;
    static constexpr int frameIntervalMs = 50;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_color;
    int m_diameter;
    int m_angle = 0;
    QTimer* m_timer = nullptr;
};
