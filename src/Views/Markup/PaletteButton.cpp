/*
 * One custom-painted button class serves every palette control. The kind fixed at construction
 * chooses both the size constraints in the constructor and the drawing branch in paintEvent. The
 * setters store their value and schedule a repaint; setSelected and setColor skip the repaint when
 * nothing changed. Tool, thickness and font-size buttons share the rounded selection plate, and
 * swatches, the colour chip and the eyedropper draw on a smaller plate. The auto badge sizes
 * itself to its text.
 */
#include "Views/Markup/PaletteButton.h"

#include "Platform/SymbolImage.h"
#include "Views/Markup/EditorPalette.h"

#include <QPainter>
#include <QPainterPath>

namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& fill)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, fill);
}

// The rectangle is inset by half the pen width so the whole stroke lies inside rect; a 2 px stroke
// is inset 1 px on each side.
void strokeRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width)
{
    // Drawn inside the edge.
    const double inset = width / 2;
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
}

} // namespace

PaletteButton::PaletteButton(Kind kind, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    switch (kind) {
    case Kind::tool:
        // A tool button is 36 px tall and at least 10 px wide, stretching across its row.
        setMinimumSize(10, 36);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        break;
    case Kind::swatch:
        setFixedSize(28, 28);
        break;
    case Kind::colorChip:
    case Kind::eyedropper:
        setFixedSize(28, 24);
        break;
    case Kind::thickness:
        setFixedHeight(28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        break;
    case Kind::fontSize:
        setFixedHeight(24);
        setMinimumWidth(10);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        break;
    // The auto badge gets no fixed size; its size comes from sizeHint, which measures its text.
    case Kind::autoBadge:
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        break;
    }
}

void PaletteButton::setSelected(bool selected)
{
    if (m_selected != selected) {
        m_selected = selected;
        update();
    }
}

void PaletteButton::setColor(const QColor& color)
{
    if (m_color != color) {
        m_color = color;
        update();
    }
}

void PaletteButton::setSymbol(const QString& name)
{
    // Unlike the colour and selection setters, this repaints even when the name is unchanged.
    m_symbol = name;
    update();
}

void PaletteButton::setBarHeight(double height)
{
    m_barHeight = height;
    update();
}

bool PaletteButton::checkmarkIsBlack() const
{
    // The white and yellow swatches take a black checkmark so it shows against them; every other
    // colour takes a white one.
    return m_color == EditorPalette::white() || m_color == EditorPalette::yellow();
}

QSize PaletteButton::sizeHint() const
{
    if (m_kind == Kind::autoBadge) {
        QFont badgeFont = font();
        badgeFont.setPixelSize(9);
        badgeFont.setWeight(QFont::Medium);
        // The badge's size is its text measured in the same 9 px medium font that paintEvent draws
        // with, plus 12 px of width and 4 px of height.
        const QSize text = QFontMetrics(badgeFont).size(Qt::TextSingleLine, this->text());
        return text + QSize(12, 4);
    }
    // Every other kind takes Qt's hint grown to at least its minimum size.
    return QAbstractButton::sizeHint().expandedTo(minimumSize());
}

void PaletteButton::paintSelectionStyle(QPainter& painter) const
{
    const bool pressed = isDown();
    // Selected buttons use the selection fill and border, others the control fill and border;
    // pressing lowers the fill's alpha slightly.
    const QColor fill = m_selected ? withAlpha(EditorPalette::chromeSelectionFill(), pressed ? 0.9 : 1)
                                   : withAlpha(EditorPalette::chromeControlFill(), pressed ? 0.88 : 1);
    const QRectF bounds = QRectF(rect());
    fillRounded(painter, bounds, 8, fill);
    strokeRounded(painter, bounds, 8,
                  m_selected ? EditorPalette::chromeSelectionBorder() : EditorPalette::chromeControlBorder(),
                  1);
}

void PaletteButton::paintPlate(QPainter& painter, const QRectF& plate) const
{
    fillRounded(painter, plate, 5, EditorPalette::chromeControlFill());
    strokeRounded(painter, plate, 5, EditorPalette::chromeControlBorder(), 1);
}

void PaletteButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A disabled button dims entirely. Pressing dims only the tool, thickness and font-size kinds,
    // to 0.92.
    if (!isEnabled()) {
        painter.setOpacity(0.4);
    } else if (isDown() && m_kind != Kind::swatch && m_kind != Kind::colorChip &&
               m_kind != Kind::eyedropper && m_kind != Kind::autoBadge) {
        painter.setOpacity(0.92);
    }
    const QColor textColor =
        m_selected ? EditorPalette::chromePrimaryText() : EditorPalette::chromeSecondaryText();
    // The device pixel ratio is passed to the symbol pixmaps so they are rendered at the screen's
    // density.
    const qreal ratio = devicePixelRatioF();
    switch (m_kind) {
    case Kind::tool: {
        paintSelectionStyle(painter);
        const QPixmap symbol = SymbolImage::bundledPixmap(m_symbol, 18, textColor, ratio);
        painter.drawPixmap(QPointF((width() - 18) / 2.0, (height() - 18) / 2.0), symbol);
        break;
    }
    case Kind::swatch: {
        // A 24 px square is centred, with a plate 2 px larger on each side; in the fixed 28 by 28
        // swatch the plate fills the button.
        const QRectF square((width() - 24) / 2.0, (height() - 24) / 2.0, 24, 24);
        const QRectF plate = square.adjusted(-2, -2, 2, 2);
        fillRounded(painter, plate, 5, EditorPalette::chromeControlFill());
        fillRounded(painter, square, 4, m_color);
        if (m_selected) {
            strokeRounded(painter, plate, 5, EditorPalette::chromeSelectionBorder(), 2);
            const QColor mark = checkmarkIsBlack() ? QColor(Qt::black) : QColor(Qt::white);
            const QPixmap check = SymbolImage::bundledPixmap(QStringLiteral("checkmark"), 11, mark, ratio);
            // The 11 px checkmark is centred by offsetting half its side, 5.5 px, from the
            // square's centre.
            painter.drawPixmap(square.center() - QPointF(5.5, 5.5), check);
        } else {
            strokeRounded(painter, plate, 5, EditorPalette::chromeControlBorder(), 1);
        }
        break;
    }
    case Kind::colorChip: {
        paintPlate(painter, QRectF(rect()));
        // The colour fills the fixed 28 by 24 chip inset by 2 px, leaving a 24 by 20 area inside
        // the plate.
        fillRounded(painter, QRectF(2, 2, 24, 20), 4, m_color);
        break;
    }
    case Kind::eyedropper: {
        paintPlate(painter, QRectF(rect()));
        const QPixmap symbol = SymbolImage::bundledPixmap(QStringLiteral("eyedropper"), 14,
                                                          EditorPalette::chromeSecondaryText(), ratio);
        painter.drawPixmap(QPointF((width() - 14) / 2.0, (height() - 14) / 2.0), symbol);
        break;
    }
    case Kind::thickness: {
        paintSelectionStyle(painter);
        // A 28 px-wide bar starts at x 8, centred vertically, with a corner radius of half its
        // height so its ends are round. The caption runs from x 44 to 8 px before the right edge.
        const QRectF bar(8, (height() - m_barHeight) / 2.0, 28, m_barHeight);
        fillRounded(painter, bar, m_barHeight / 2, EditorPalette::chromePrimaryText());
        QFont caption = font();
        caption.setPixelSize(10);
        painter.setFont(caption);
        painter.setPen(textColor);
        painter.drawText(QRectF(44, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        break;
    }
    case Kind::fontSize: {
        paintSelectionStyle(painter);
        QFont caption = font();
        caption.setPixelSize(11);
        painter.setFont(caption);
        painter.setPen(textColor);
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
        break;
    }
    case Kind::autoBadge: {
        // Selected here means the bubble colour is automatic.
        fillRounded(painter, QRectF(rect()), 4,
                    m_selected ? EditorPalette::chromeSelectionFill() : Qt::transparent);
        QFont badgeFont = font();
        badgeFont.setPixelSize(9);
        badgeFont.setWeight(QFont::Medium);
        painter.setFont(badgeFont);
        painter.setPen(textColor);
        painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
        break;
    }
    }
}
