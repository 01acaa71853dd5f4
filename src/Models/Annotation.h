#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

// One markup item on the working image. Geometry, line widths and font sizes are in image units:
// one unit is one pixel of the working image, origin at its top-left corner, y growing down.
// A value: operations return changed copies; the identity (id) is fixed when the item is made.
class Annotation {
public:
    struct Arrow {
        QPointF from;
        QPointF to; // the head
    };
    struct Rectangle {
        QRectF rect;
    };
    struct Ellipse {
        QRectF rect; // the ellipse is inscribed in it
    };
    struct Text {
        QPointF origin; // top-left of the text
        QString content;
        double fontSize = 0;
    };
    struct Pen {
        QList<QPointF> points;
    };
    struct Highlighter {
        QList<QPointF> points;
    };
    struct Eraser {
        QList<QPointF> points;
    };
    struct Blur {
        QRectF rect; // the region that is pixelated
    };
    // The alternative's index is the kind's tag (arrow 0 … blur 7).
    using Kind = std::variant<Arrow, Rectangle, Ellipse, Text, Pen, Highlighter, Eraser, Blur>;

    // Makes an annotation with a fresh random id.
    Annotation(Kind kind, QColor color, double lineWidth);

    const QUuid& id() const { return m_id; }

    Kind kind;
    // Stroke, outline, fill or text colour.
    QColor color;
    // Ignored by text; blur annotations carry 0.
    double lineWidth = 0;
    // A text bubble's own opacity and colour; absent means the automatic contrast bubble.
    std::optional<double> bubbleOpacity;
    std::optional<QColor> bubbleColor;

    // The covered area including the stroke.
    QRectF boundingRect() const;
    // A copy with the same id, colour and widths whose geometry is moved by (dx, dy).
    Annotation translated(double dx, double dy) const;
    // The select tool's hit test.
    bool contains(const QPointF& point) const;

    // Shortest distance to a polyline; +infinity for no points.
    static double distanceFromPolyline(const QPointF& point, const QList<QPointF>& points);
    static double distanceFromSegment(const QPointF& point, const QPointF& a, const QPointF& b);

    // The font and size that text annotations are measured and drawn with, so the bounding box,
    // the bubble and the glyphs agree everywhere.
    static QFont textFont(double fontSize);
    static QSizeF textSize(const QString& content, double fontSize);
    static constexpr int textFlags = int(Qt::AlignLeft) | int(Qt::AlignTop);

private:
    QUuid m_id;
};
