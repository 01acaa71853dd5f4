/*
 * Paints one screen's frozen still under a dim layer and lets the user drag out a rectangle on it,
 * with its size in pixels shown in a label underneath. A press starts a selection, each move
 * recomputes it in whole points and repaints only the old and new damage, and a release either
 * drops a too-small rectangle or maps it to global coordinates and calls onSelectionComplete.
 * Escape clears the selection and calls onCancel. Without a still the panel is painted black and
 * the selection is cut out to transparent instead of being drawn undimmed.
 */
#include "Views/SelectionOverlayView.h"

#include "Extensions/ScreenDisplayID.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// Dimming over a still is darker than over the empty black panel.
const QColor stillDimming = QColor::fromRgbF(0, 0, 0, 0.35);
const QColor emptyDimming = QColor::fromRgbF(0, 0, 0, 0.2);
const QColor outlineColour = QColor::fromRgbF(1, 1, 1, 0.8);
const QColor dashColour = QColor::fromRgbF(1, 1, 1, 0.4);
const QColor labelBackground = QColor::fromRgbF(0, 0, 0, 0.7);
constexpr qreal labelPadding = 6;
constexpr qreal labelGap = 4;
constexpr qreal labelRadius = 4;

QFont labelFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(11);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

SelectionOverlayView::SelectionOverlayView(QWidget* parent)
    : QWidget(parent)
    , displayID(mainDisplayID()) {
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Every paint fills its whole dirty area, so Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SelectionOverlayView::setFrozenImage(const QImage& image) {
    m_frozenImage = image;
    // Repaints the whole view with the new still.
    update();
}

void SelectionOverlayView::resetSelection() {
    // Clearing the start also stops mouseMoveEvent from growing a selection until the next press.
    m_selectionStart.reset();
    m_selectionRect = QRectF();
    m_isSelecting = false;
}

QString SelectionOverlayView::dimensionsText(const QSizeF& selection, qreal scale) {
    // Worked: a 100.4 × 50 point selection at ratio 2 gives "201 × 100", from lround of 200.8 and
    // 100.
    return QStringLiteral("%1 %2 %3")
        .arg(std::lround(selection.width() * scale))
        .arg(QChar(0x00D7))
        .arg(std::lround(selection.height() * scale));
}

void SelectionOverlayView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Takes keyboard focus on show so Escape reaches keyPressEvent without a click first.
    setFocus(Qt::OtherFocusReason);
}

void SelectionOverlayView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect dirty = event->rect();
    if (!m_frozenImage.isNull()) {
        painter.drawImage(QRectF(rect()), m_frozenImage);
        // The painter is clipped to the dirty region, so drawing the image whole and dimming only
        // the dirty rectangle cover the same area.
        painter.fillRect(dirty, stillDimming);
    } else {
        // The panel is opaque black underneath: such a screen shows no picture.
        painter.fillRect(dirty, Qt::black);
        painter.fillRect(dirty, emptyDimming);
    }

    // A press with no drag yet, or a rectangle with a zero side, shows only the dimmed screen.
    if (!m_isSelecting || m_selectionRect.width() <= 0 || m_selectionRect.height() <= 0) {
        return;
    }
    if (!m_frozenImage.isNull()) {
        painter.save();
        // Draws the still again without dimming, clipped to the selection, so the selected area
        // reads as lit.
        painter.setClipRect(m_selectionRect, Qt::IntersectClip);
        painter.drawImage(QRectF(rect()), m_frozenImage);
        painter.restore();
    } else {
        painter.save();
        // Source mode writes transparent pixels instead of blending, removing the black and the
        // dim inside the selection.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(m_selectionRect, Qt::transparent);
        painter.restore();
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(outlineColour, 1));
    painter.drawRect(m_selectionRect);
    QPen dash(dashColour, 1);
    dash.setDashPattern({4, 4});
    dash.setDashOffset(0);
    painter.setPen(dash);
    // The dashed line sits one point inside the solid outline.
    painter.drawRect(m_selectionRect.adjusted(1, 1, -1, -1));

    drawDimensionsLabel(painter);
}

QRectF SelectionOverlayView::dimensionsLabelRect() const {
    const QFontMetricsF metrics(labelFont());
    const QString text = dimensionsText(m_selectionRect.size(), devicePixelRatioF());
    // The box is the text's width and line height plus the padding on each side.
    const QSizeF box(metrics.horizontalAdvance(text) + 2 * labelPadding, metrics.height() + 2 * labelPadding);
    // Centred under the selection, never pushed back inside the view: near the bottom edge it
    // is partly or wholly out of sight.
    return QRectF(
        QPointF(m_selectionRect.center().x() - box.width() / 2, m_selectionRect.bottom() + labelGap), box);
}

void SelectionOverlayView::drawDimensionsLabel(QPainter& painter) {
    if (m_selectionRect.width() <= 0 || m_selectionRect.height() <= 0) {
        return;
    }
    const QRectF box = dimensionsLabelRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(labelBackground);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.drawRoundedRect(box, labelRadius, labelRadius);
    painter.setFont(labelFont());
    painter.setPen(Qt::white);
    painter.drawText(box.adjusted(labelPadding, labelPadding, -labelPadding, -labelPadding),
                     Qt::AlignLeft | Qt::AlignTop,
                     dimensionsText(m_selectionRect.size(), devicePixelRatioF()));
}

QRect SelectionOverlayView::selectionDamage() const {
    // Empty only when both sides are zero or less; a 0 × 30 rectangle still reports its strip and
    // label area, so clearing it repaints there.
    if (m_selectionRect.width() <= 0 && m_selectionRect.height() <= 0) {
        return {};
    }
    // Two extra points on each side cover the one-point outline and the label's antialiased edge.
    return m_selectionRect.united(dimensionsLabelRect()).toAlignedRect().adjusted(-2, -2, 2, 2);
}

void SelectionOverlayView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The old damage is taken before clearing, so that area repaints without the previous
    // rectangle.
    const QRect before = selectionDamage();
    m_selectionStart = event->position();
    m_selectionRect = QRectF();
    m_isSelecting = true;
    update(before);
}

void SelectionOverlayView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selectionStart) {
        return;
    }
    const QPointF start = *m_selectionStart;
    const QPointF p = event->position();
    // Worked: start (10.6, 20.2) and pointer (5.3, 40.9) give x = floor 5.3 = 5, y = floor 20.2 =
    // 20, width = round 5.3 = 5, height = round 20.7 = 21.
    const QRect before = selectionDamage();
    // Whole points, so the label and the reported rectangle agree with what the user saw. The
    // rectangle may reach past the view when the pointer leaves the screen.
    m_selectionRect =
        QRectF(std::floor(std::min(start.x(), p.x())), std::floor(std::min(start.y(), p.y())),
               std::round(std::abs(p.x() - start.x())), std::round(std::abs(p.y() - start.y())));
    // Repainting the union of old and new damage leaves no trace when the rectangle shrinks.
    update(QRegion(before).united(selectionDamage()));
}

void SelectionOverlayView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_isSelecting) {
        return;
    }
    m_isSelecting = false;
    // Worked: a 9 × 200 drag is under minimumSelectionSize 10 on its width, so it is cleared and
    // nothing is reported.
    if (m_selectionRect.width() < minimumSelectionSize || m_selectionRect.height() < minimumSelectionSize) {
        const QRect before = selectionDamage();
        m_selectionRect = QRectF();
        update(before);
        return;
    }
    if (!window()->windowHandle()) {
        return;
    }
    // Only the origin is mapped to global coordinates; the size stays in points.
    const QRectF global(mapToGlobal(m_selectionRect.topLeft()), m_selectionRect.size());
    // Copies: the owner clears the callbacks while they run.
    if (const auto callback = onSelectionComplete) {
        callback(global);
    }
}

void SelectionOverlayView::keyPressEvent(QKeyEvent* event) {
    // Every key is taken, so nothing behind the overlay reacts to typing.
    event->accept();
    // Every other key is swallowed and ignored.
    if (event->key() != Qt::Key_Escape) {
        return;
    }
    m_isSelecting = false;
    m_selectionRect = QRectF();
    if (const auto callback = onCancel) {
        callback();
    }
}
