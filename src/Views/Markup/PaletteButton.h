#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

// A button of the tool palette, drawn by hand in the editor's chrome colours: a tool, a colour
// swatch, a colour chip, the eyedropper, a thickness row, a text size or the bubble's "Auto"
// badge. It keeps what it shows; the palette sets it afresh whenever a value changes. A disabled
// button is drawn dimmed.
class PaletteButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { tool, swatch, colorChip, eyedropper, thickness, fontSize, autoBadge };

    explicit PaletteButton(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QColor color() const { return m_color; }
    // The swatch's or chip's colour.
    void setColor(const QColor& color);
    // The symbol of a tool or the eyedropper.
    void setSymbol(const QString& name);
    // A thickness row's sample bar height in points.
    void setBarHeight(double height);
    // Whether the swatch's checkmark is black (on white and yellow) rather than white.
    bool checkmarkIsBlack() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintSelectionStyle(QPainter& painter) const;
    void paintPlate(QPainter& painter, const QRectF& rect) const;

    Kind m_kind;
    bool m_selected = false;
    QColor m_color;
    QString m_symbol;
    double m_barHeight = 0;
};
