#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>

#include <functional>
#include <optional>

// A button whose whole label is the pressable area: an optional icon and a title, centred as one
// row on a rounded rectangle of one fill, with an optional 1-pixel border drawn inside the edge.
// It draws itself the same whether or not it is enabled; a disabled one just ignores presses.
class FilledButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QColor fill = Qt::transparent;
        std::optional<QColor> border;
        QColor foreground;
        QFont font;
        int minimumHeight = 0;
        qreal cornerRadius = 0;
        // The whole button, fill included.
        qreal opacity = 1.0;
        // Room on either side of the label inside the rectangle.
        int horizontalPadding = 12;
    };
    // Draws the icon into its frame, in the button's foreground colour where it has one colour.
    using IconPainter = std::function<void(QPainter&, const QRectF& frame, const QColor& foreground)>;

    FilledButton(const QString& title, Look look, QWidget* parent = nullptr);

    const Look& look() const { return m_look; }
    // An icon of the size (logical pixels) before the title, 10 pixels apart.
    void setIconPainter(IconPainter painter, QSizeF size);
    bool hasIcon() const { return bool(m_iconPainter); }

    // A freedesktop symbol tinted in the foreground colour.
    static IconPainter symbol(const QString& iconName);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    Look m_look;
    // The focus came from the keyboard: only then is it drawn.
    bool m_keyboardFocus = false;
    IconPainter m_iconPainter;
    QSizeF m_iconSize;
};
