#pragma once

#include <QWidget>

class QPainter;

// The four-colour Google "G", drawn to fill the width of whatever frame it is given.
class GoogleGGlyph : public QWidget {
    Q_OBJECT
public:
    explicit GoogleGGlyph(QWidget* parent = nullptr);

    // Draws the glyph with its top-left corner at the frame's, scaled by the frame's width / 24
    // in both directions.
    static void paint(QPainter& painter, const QRectF& frame);

    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};
