/*
 * Draws the base image, a cached annotation layer and live overlays at the current zoom, and turns
 * mouse and key input into changes in the annotation store. A press is routed by tool: the text
 * tool opens a CanvasTextField at the click, the select tool picks, moves or re-thickens an
 * annotation, and every other tool records a drag that finishCreating turns into an annotation or
 * a crop request on release. Moves and thickness drags push one undo checkpoint once the change
 * passes half a unit, then replace the annotation in place, so the store's change signal
 * invalidates only part of the layer. The host learns of selection, tool and content changes
 * through callbacks.
 */
#include "Views/Markup/CanvasView.h"

#include "Models/AnnotationStore.h"
#include "Services/AnnotationPainter.h"
#include "Views/Markup/CanvasOverlayPainter.h"
#include "Views/Markup/CanvasTextField.h"
#include "Views/Markup/EditorPalette.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QTextCursor>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Shows through transparent pixels of the image.
const QColor kCanvasBackground = QColor::fromRgbF(0.12f, 0.12f, 0.12f);

// A widget length for a length in image units at a scale; a hair under a whole pixel more is
// floating-point noise, not a pixel to show.
int widgetLength(double units, double scale)
{
    // E.g. 100 units at 1.5 give 150; 100 at 1.1 come out as 110.00000000000001 in floating point,
    // which ceil alone would make 111. Negative products clamp to 0.
    return std::max(0, static_cast<int>(std::ceil(units * scale - 1e-6)));
}

bool isStrokeTool(MarkupTool tool)
{
    // Only these tools collect m_penPoints while dragging.
    return tool == MarkupTool::pen || tool == MarkupTool::highlighter || tool == MarkupTool::eraser;
}

} // namespace

CanvasView::CanvasView(const QImage& baseImage, AnnotationStore& store, QWidget* parent)
    : QWidget(parent)
    , m_store(store)
    , m_baseImage(baseImage)
    , m_currentColor(EditorPalette::defaultColor())
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(m_baseImage.size());
    // While replaceInDrag runs, m_replacingInDrag names the one annotation being changed, so the
    // layer is invalidated from it only; every other change to the store invalidates the whole
    // layer.
    connect(&m_store, &AnnotationStore::annotationsChanged, this, [this] {
        if (m_replacingInDrag) {
            m_layer.invalidateFrom(*m_replacingInDrag);
        } else {
            m_layer.invalidate();
        }
        update();
    });
}

CanvasView::~CanvasView() = default;

// ---------------------------------------------------------------------------------------------
// Host settings

void CanvasView::updateBaseImage(const QImage& image)
{
    // An equal cache key means the same image data, so sizing is left as it is.
    if (image.cacheKey() == m_baseImage.cacheKey()) {
        return;
    }
    m_baseImage = image;
    applySizing();
}

void CanvasView::setCurrentTool(MarkupTool tool)
{
    if (tool == m_currentTool) {
        return;
    }
    m_currentTool = tool;
    // Any open text is committed and the selection and re-edit id are cleared, so no field or
    // selection outlasts the tool change.
    commitActiveText();
    setSelectedAnnotation(std::nullopt);
    m_editingAnnotationID.reset();
    update();
}

void CanvasView::setCurrentColor(const QColor& color)
{
    m_currentColor = color;
    applyPaletteToActiveTextView();
}

void CanvasView::setCurrentLineWidth(double width)
{
    m_currentLineWidth = width;
    update();
}

void CanvasView::setCurrentFontSize(double size)
{
    m_currentFontSize = size;
    applyPaletteToActiveTextView();
}

void CanvasView::setCurrentBubbleOpacity(const std::optional<double>& opacity)
{
    m_currentBubbleOpacity = opacity;
    applyPaletteToActiveTextView();
}

void CanvasView::setCurrentBubbleColor(const std::optional<QColor>& color)
{
    m_currentBubbleColor = color;
    applyPaletteToActiveTextView();
}

void CanvasView::setZoomLevel(double zoom)
{
    // Non-finite, zero and negative zooms are ignored, since they give no usable widget size.
    if (zoom == m_zoomLevel || !std::isfinite(zoom) || zoom <= 0) {
        return;
    }
    m_zoomLevel = zoom;
    applySizing();
}

QPlainTextEdit* CanvasView::activeTextView() const
{
    return m_activeTextView;
}

void CanvasView::applySizing()
{
    // Painting, sizing and text-field placement all scale by m_viewScale.
    m_viewScale = m_zoomLevel;
    setFixedSize(sizeHint());
    placeActiveTextView();
    update();
}

QSize CanvasView::sizeHint() const
{
    return QSize(widgetLength(m_baseImage.width(), m_viewScale),
                 widgetLength(m_baseImage.height(), m_viewScale));
}

double CanvasView::layerScale() const
{
    // Layer resolution: the screen's pixel ratio, or 2 before the window has a native handle,
    // times the zoom held between 1 and 2. E.g. ratio 2 at zoom 3 gives 4; ratio 1 at zoom 0.5
    // gives 1.
    const double ratio = window()->windowHandle() ? devicePixelRatioF() : 2.0;
    return ratio * std::clamp(m_zoomLevel, 1.0, 2.0);
}

void CanvasView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a show the program asks for, not one the window system reports, takes focus and
    // re-sizes.
    if (!event->spontaneous()) {
        setFocus(Qt::OtherFocusReason);
        applySizing();
    }
}

// ---------------------------------------------------------------------------------------------
// Drawing

void CanvasView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The background shows only through transparent pixels and beside the image; an opaque image
    // hides whatever lies under it, so filling there would only cost time.
    QRegion background(rect());
    // The image's own area in widget pixels is cut out of the background region.
    if (!m_baseImage.hasAlphaChannel()) {
        background -= QRect(0, 0, static_cast<int>(m_baseImage.width() * m_viewScale),
                            static_cast<int>(m_baseImage.height() * m_viewScale));
    }
    for (const QRect& part : background) {
        painter.fillRect(part, kCanvasBackground);
    }
    painter.scale(m_viewScale, m_viewScale);

    // Magnified pixels show as hard squares; a reduced image is smoothed.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_zoomLevel <= 1);
    const QRectF imageRect(0, 0, m_baseImage.width(), m_baseImage.height());
    painter.drawImage(imageRect, m_baseImage, imageRect);

    const double scale = layerScale();
    // During an eraser drag of two or more points, the layer is built with the stroke so far added
    // as an eraser, so erased parts vanish as the pointer moves; otherwise the cached layer is
    // used.
    const QImage layer =
        m_currentTool == MarkupTool::eraser && m_penPoints.size() >= 2
            ? m_layer.layerWith(
                  Annotation(Annotation::Eraser{m_penPoints}, Qt::transparent, m_currentLineWidth),
                  m_store.annotations(), m_editingAnnotationID, m_baseImage, scale)
            : m_layer.layer(m_store.annotations(), m_editingAnnotationID, m_baseImage, scale);
    if (!layer.isNull()) {
        // The layer fills the image rectangle whatever its own pixel size, which layerScale
        // decides.
        painter.drawImage(imageRect, layer, QRectF(layer.rect()));
    }

    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    // Both points are set only between a creating press and its release.
    if (m_dragStart && m_dragCurrent) {
        CanvasOverlayPainter::drawInProgress(painter,
                                             {m_currentTool, *m_dragStart, *m_dragCurrent,
                                              rectFromDrag(*m_dragStart, *m_dragCurrent), m_penPoints,
                                              m_currentColor, m_currentLineWidth},
                                             m_baseImage);
    }
    if (const Annotation* selected = annotation(m_selectedAnnotationID)) {
        CanvasOverlayPainter::drawSelectionMarquee(painter, *selected);
        // The thickness handle shows only with the select tool, the only tool whose presses can
        // grab it.
        if (m_currentTool == MarkupTool::select) {
            if (const auto handle = arrowThicknessHandle(*selected)) {
                CanvasOverlayPainter::drawThicknessHandle(painter, handle->position, m_zoomLevel);
            }
        }
    }
    // Painted last so the bubble lies over everything else; the text field, a child widget, draws
    // on top of it.
    drawActiveTextBubble(painter);
}

void CanvasView::drawActiveTextBubble(QPainter& painter) const
{
    if (!m_activeTextView || !m_textInsertionPoint) {
        return;
    }
    AnnotationPainter::fillBubble(
        painter, bubbleRect(m_activeTextView->toPlainText(), m_activeTextFontSize, *m_textInsertionPoint),
        m_activeTextBubbleColor, m_activeTextBubbleOpacity);
}

const Annotation* CanvasView::annotation(const std::optional<QUuid>& id) const
{
    if (!id) {
        return nullptr;
    }
    // Linear search by id; the returned pointer points into the store's list.
    for (const Annotation& candidate : m_store.annotations()) {
        if (candidate.id() == *id) {
            return &candidate;
        }
    }
    return nullptr;
}

QRectF CanvasView::rectFromDrag(const QPointF& start, const QPointF& current)
{
    // A rectangle of non-negative size whatever the drag direction; e.g. start (10,20), current
    // (4,25) gives (4,20,6,5).
    return QRectF(std::min(start.x(), current.x()), std::min(start.y(), current.y()),
                  std::abs(current.x() - start.x()), std::abs(current.y() - start.y()));
}

QRectF CanvasView::bubbleRect(const QString& text, double fontSize, const QPointF& origin)
{
    QSizeF size;
    if (text.isEmpty()) {
        // Room for the caret and one line, so an empty field is visible and clickable.
        const QFontMetricsF metrics(Annotation::textFont(fontSize));
        // Width is 0.6 of the font size but at least 12; e.g. size 30 gives 18.
        size = QSizeF(std::max(fontSize * 0.6, 12.0),
                      metrics.ascent() + std::abs(metrics.descent()) + metrics.leading());
    } else {
        size = Annotation::textSize(text, fontSize);
    }
    // 8 units of padding left and right, 4 above and below, around text that starts at origin;
    // e.g. text 100×20 at (50,60) gives (42,56,116,28).
    return QRectF(origin.x() - 8, origin.y() - 4, size.width() + 16, size.height() + 8);
}

std::optional<CanvasView::ArrowThicknessHandle> CanvasView::arrowThicknessHandle(const Annotation& annotation)
{
    const auto* arrow = std::get_if<Annotation::Arrow>(&annotation.kind);
    if (!arrow) {
        return std::nullopt;
    }
    const QPointF d = arrow->to - arrow->from;
    const double length = std::hypot(d.x(), d.y());
    // Arrows of 30 units or less get no handle; the negated test also turns away a NaN length.
    if (!(length > 30)) {
        return std::nullopt;
    }
    const QPointF midpoint = (arrow->from + arrow->to) / 2;
    // A unit normal from turning d a quarter turn. E.g. from (0,0) to (40,0) with width 4: normal
    // (0,1), midpoint (20,0), handle at (20,16).
    const QPointF perpendicular = QPointF(-d.y(), d.x()) / length;
    return ArrowThicknessHandle{midpoint + perpendicular * (annotation.lineWidth + 12), perpendicular,
                                midpoint};
}

// ---------------------------------------------------------------------------------------------
// Pointer

void CanvasView::mousePressEvent(QMouseEvent* event)
{
    // Ignored so other buttons reach the parent.
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    press(imagePoint(event->position()), 1);
}

void CanvasView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The press of the second click has come as a press already; only the select tool does more
    // with a double click.
    if (event->button() == Qt::LeftButton && m_currentTool == MarkupTool::select) {
        handleSelectPress(imagePoint(event->position()), 2);
    }
}

void CanvasView::press(const QPointF& point, int clickCount)
{
    if (m_currentTool == MarkupTool::text) {
        // Each click ends the open text and starts a new one at the click.
        commitActiveText();
        // No annotation passed: the field starts a new text rather than a re-edit.
        showTextInput(point, nullptr);
        return;
    }
    // Taking the keyboard ends an open field's editing; commit here too, in case the window is not
    // active and no focus change is reported.
    setFocus(Qt::MouseFocusReason);
    commitActiveText();
    if (m_currentTool == MarkupTool::select) {
        handleSelectPress(point, clickCount);
        return;
    }
    // Every creating tool starts its drag at the press; stroke tools also start their point list
    // with it.
    m_dragStart = point;
    m_dragCurrent = point;
    if (isStrokeTool(m_currentTool)) {
        m_penPoints = {point};
    }
    update();
}

void CanvasView::handleSelectPress(const QPointF& point, int clickCount)
{
    if (const Annotation* selected = annotation(m_selectedAnnotationID)) {
        if (const auto handle = arrowThicknessHandle(*selected)) {
            // Grab radius in image units: 12 screen pixels, but never under 10 units; e.g. zoom 2
            // gives 10, zoom 0.5 gives 24.
            const double reach = std::max(12 / m_zoomLevel, 10.0);
            const QPointF offset = point - handle->position;
            if (std::hypot(offset.x(), offset.y()) <= reach) {
                // initialOffset records where along the normal the press fell, so the width
                // changes by how far the pointer moves from there instead of jumping.
                m_thicknessDrag = ThicknessDrag{
                    selected->id(), selected->lineWidth, handle->perpendicular, handle->midpoint,
                    QPointF::dotProduct(point - handle->midpoint, handle->perpendicular)};
                // The checkpoint waits for real movement; see dragThickness.
                m_hasPushedThicknessCheckpoint = false;
                return;
            }
        }
    }

    const QList<Annotation>& annotations = m_store.annotations();
    // Searched from the end of the list, so of overlapping annotations the last one wins.
    const auto hit = std::find_if(annotations.crbegin(), annotations.crend(),
                                  [&](const Annotation& candidate) { return candidate.contains(point); });
    if (hit == annotations.crend()) {
        setSelectedAnnotation(std::nullopt);
        m_dragOriginPoint.reset();
        m_originalAnnotationForDrag.reset();
        update();
        return;
    }
    const Annotation found = *hit;
    if (clickCount == 2 && std::holds_alternative<Annotation::Text>(found.kind)) {
        m_editingAnnotationID = found.id();
        setSelectedAnnotation(found.id());
        // The second click's press began a move; the text is being edited instead.
        m_dragOriginPoint.reset();
        m_originalAnnotationForDrag.reset();
        showTextInput(std::get<Annotation::Text>(found.kind).origin, &found);
        return;
    }
    setSelectedAnnotation(found.id());
    // Moves are measured from this press and applied to this copy of the annotation as it was.
    m_dragOriginPoint = point;
    m_originalAnnotationForDrag = found;
    // The undo checkpoint is pushed only once the drag passes half a unit; see dragSelection.
    m_hasPushedSelectCheckpoint = false;
    update();
}

void CanvasView::mouseMoveEvent(QMouseEvent* event)
{
    // Hover without the left button is passed on.
    if (!(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    const QPointF point = imagePoint(event->position());
    m_dragCurrent = point;
    // A thickness drag is checked first, since it also happens under the select tool.
    if (m_thicknessDrag) {
        dragThickness(point);
    } else if (m_currentTool == MarkupTool::select) {
        dragSelection(point);
    } else if (isStrokeTool(m_currentTool) && m_dragStart) {
        extendStroke(point);
    } else {
        update();
    }
}

void CanvasView::extendStroke(const QPointF& point)
{
    // On an empty list the new piece is only the point itself.
    const QPointF previous = m_penPoints.isEmpty() ? point : m_penPoints.last();
    m_penPoints.append(point);
    // The eraser changes the layer beneath, so the whole widget repaints.
    if (m_currentTool == MarkupTool::eraser) {
        update();
        return;
    }
    // A stroke only changes around its new piece; repainting just there keeps a long drag on a
    // large image smooth, and paints the very pixels a whole repaint would.
    const double width = m_currentLineWidth * (m_currentTool == MarkupTool::highlighter ? 4 : 1);
    // E.g. pen width 6 gives reach 4, so the segment (10,10)-(20,10) repaints (6,6,18,8) in image
    // units, then scaled to widget pixels and widened 2 pixels against rounding.
    const double reach = width / 2 + 1;
    const QRectF piece = QRectF(previous, point).normalized().adjusted(-reach, -reach, reach, reach);
    update(QRectF(piece.topLeft() * m_viewScale, piece.size() * m_viewScale)
               .toAlignedRect()
               .adjusted(-2, -2, 2, 2));
}

void CanvasView::dragThickness(const QPointF& point)
{
    const ThicknessDrag& drag = *m_thicknessDrag;
    // Pointer position along the normal; the width grows by its change since the press, held in
    // 2..48. E.g. original 4, press at 16, pointer now at 26: width 14.
    const double along = QPointF::dotProduct(point - drag.arrowMidpoint, drag.perpendicular);
    const double width = std::clamp(drag.originalLineWidth + (along - drag.initialOffset), 2.0, 48.0);
    if (!m_hasPushedThicknessCheckpoint) {
        // Until the width moves more than half a unit nothing happens, so a click on the handle
        // adds no undo step.
        if (!(std::abs(width - drag.originalLineWidth) > 0.5)) {
            return;
        }
        m_store.pushUndoCheckpoint();
        m_hasPushedThicknessCheckpoint = true;
    }
    const Annotation* arrow = annotation(drag.annotationID);
    // If the id no longer names an arrow in the store, the move is dropped.
    if (!arrow || !std::holds_alternative<Annotation::Arrow>(arrow->kind)) {
        return;
    }
    Annotation thicker = *arrow;
    thicker.lineWidth = width;
    replaceInDrag(drag.annotationID, thicker);
    update();
}

void CanvasView::dragSelection(const QPointF& point)
{
    // A press that hit nothing leaves no origin or copy, so dragging only repaints.
    if (!m_selectedAnnotationID || !m_dragOriginPoint || !m_originalAnnotationForDrag) {
        update();
        return;
    }
    const QPointF delta = point - *m_dragOriginPoint;
    if (!m_hasPushedSelectCheckpoint) {
        // The same half-unit threshold, on either axis.
        if (!(std::abs(delta.x()) > 0.5 || std::abs(delta.y()) > 0.5)) {
            return;
        }
        m_store.pushUndoCheckpoint();
        m_hasPushedSelectCheckpoint = true;
    }
    // Placed relative to where the move began, not step by step.
    replaceInDrag(*m_selectedAnnotationID, m_originalAnnotationForDrag->translated(delta.x(), delta.y()));
    update();
}

void CanvasView::replaceInDrag(const QUuid& id, const Annotation& changed)
{
    // Only this annotation changes, drag after drag: the layer keeps what lies beneath it.
    m_replacingInDrag = id;
    m_store.replace(id, changed, false);
    // Cleared at once, so any later store change invalidates the whole layer again.
    m_replacingInDrag.reset();
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF point = imagePoint(event->position());
    m_dragCurrent = point;
    if (m_thicknessDrag) {
        // A thickness drag ends on release whatever the tool now is.
        m_thicknessDrag.reset();
        // Announced only if a checkpoint was pushed, that is if the width did change; the exchange
        // also clears the flag for the next drag.
        if (std::exchange(m_hasPushedThicknessCheckpoint, false)) {
            announceChange();
        }
        update();
        return;
    }
    if (m_currentTool == MarkupTool::select) {
        m_dragOriginPoint.reset();
        m_originalAnnotationForDrag.reset();
        if (std::exchange(m_hasPushedSelectCheckpoint, false)) {
            announceChange();
        }
        return;
    }
    // Every remaining tool, text included, goes through finishCreating; text never set
    // m_dragStart, so it stops there.
    finishCreating(point);
}

void CanvasView::finishCreating(const QPointF& point)
{
    if (!m_dragStart) {
        return;
    }
    const QPointF start = *m_dragStart;
    const QRectF r = rectFromDrag(start, point);
    // The drag state is taken and cleared first, so the draft overlay is gone whatever the
    // outcome.
    const QList<QPointF> points = m_penPoints;
    m_dragStart.reset();
    m_dragCurrent.reset();
    m_penPoints.clear();

    std::optional<Annotation> made;
    bool cropRequested = false;
    switch (m_currentTool) {
    case MarkupTool::pen:
        // A stroke needs at least two points; a press without movement makes none.
        if (points.size() >= 2) {
            made.emplace(Annotation::Pen{points}, m_currentColor, m_currentLineWidth);
        }
        break;
    case MarkupTool::highlighter:
        if (points.size() >= 2) {
            made.emplace(Annotation::Highlighter{points}, m_currentColor, m_currentLineWidth);
        }
        break;
    case MarkupTool::eraser:
        if (points.size() >= 2) {
            made.emplace(Annotation::Eraser{points}, Qt::transparent, m_currentLineWidth);
        }
        break;
    case MarkupTool::arrow:
        // Even a click: a dot with its head.
        made.emplace(Annotation::Arrow{start, point}, m_currentColor, m_currentLineWidth);
        break;
    case MarkupTool::rectangle:
        // Shapes under 2 units on a side, and blurs and crops under 4, are dropped.
        if (r.width() > 2 && r.height() > 2) {
            made.emplace(Annotation::Rectangle{r}, m_currentColor, m_currentLineWidth);
        }
        break;
    case MarkupTool::ellipse:
        if (r.width() > 2 && r.height() > 2) {
            made.emplace(Annotation::Ellipse{r}, m_currentColor, m_currentLineWidth);
        }
        break;
    case MarkupTool::blur:
        if (r.width() > 4 && r.height() > 4) {
            // A blur region carries no colour or width.
            made.emplace(Annotation::Blur{r}, Qt::transparent, 0);
        }
        break;
    case MarkupTool::crop:
        // A crop adds no annotation; the host decides what to do with the rectangle.
        cropRequested = r.width() > 4 && r.height() > 4;
        break;
    case MarkupTool::select:
    case MarkupTool::text:
        break;
    }

    if (made) {
        m_store.add(*made);
    }
    if (cropRequested && onCropRequested) {
        onCropRequested(r);
    }
    // A crop counts as a change even though the store is untouched here.
    if (made || cropRequested) {
        announceChange();
    }
    update();
}

void CanvasView::wheelEvent(QWheelEvent* event)
{
    // A shape being dragged out stays put; otherwise the enclosing scroll area scrolls.
    if (m_dragStart) {
        event->accept();
        return;
    }
    event->ignore();
}

void CanvasView::setSelectedAnnotation(const std::optional<QUuid>& id)
{
    // A repeat of the same id is not reported.
    if (id == m_selectedAnnotationID) {
        return;
    }
    m_selectedAnnotationID = id;
    if (onSelectionChanged) {
        onSelectionChanged(id);
    }
}

void CanvasView::announceChange()
{
    // Despite the callback's name, moves, width changes, deletions and text edits all report
    // through here too.
    if (onAnnotationAdded) {
        onAnnotationAdded();
    }
}

// ---------------------------------------------------------------------------------------------
// Keys

void CanvasView::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // Escape ends the innermost thing first: open text, then the selection.
    if (key == Qt::Key_Escape) {
        if (m_activeTextView) {
            commitActiveText();
        } else if (m_selectedAnnotationID) {
            setSelectedAnnotation(std::nullopt);
            update();
        } else {
            // Nothing to end here: the window closes on it.
            event->ignore();
            return;
        }
        event->accept();
        return;
    }
    // Delete acts only with the select tool and no open field, so Backspace inside typed text
    // never removes an annotation.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && !m_activeTextView &&
        m_currentTool == MarkupTool::select && m_selectedAnnotationID) {
        m_store.remove(*m_selectedAnnotationID);
        setSelectedAnnotation(std::nullopt);
        announceChange();
        update();
        event->accept();
        return;
    }
    // Ctrl, Alt or Meta combinations are left to other shortcuts; Shift alone does not block a
    // tool key.
    const bool commandHeld = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!m_activeTextView && !commandHeld && key >= Qt::Key_A && key <= Qt::Key_Z) {
        // The key itself, whatever Shift does to its character.
        if (const auto tool = toolForShortcut(QString(QChar('a' + (key - Qt::Key_A))))) {
            setCurrentTool(*tool);
            if (onToolSelected) {
                onToolSelected(*tool);
            }
            event->accept();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

std::optional<MarkupTool> CanvasView::toolForShortcut(const QString& text)
{
    static const std::pair<QLatin1Char, MarkupTool> letters[] = {
        {QLatin1Char('v'), MarkupTool::select},      {QLatin1Char('p'), MarkupTool::pen},
        {QLatin1Char('h'), MarkupTool::highlighter}, {QLatin1Char('e'), MarkupTool::eraser},
        {QLatin1Char('a'), MarkupTool::arrow},       {QLatin1Char('r'), MarkupTool::rectangle},
        {QLatin1Char('o'), MarkupTool::ellipse},     {QLatin1Char('t'), MarkupTool::text},
        {QLatin1Char('b'), MarkupTool::blur},        {QLatin1Char('c'), MarkupTool::crop},
    };
    // Exactly one character, matched case-sensitively: an upper-case letter selects nothing.
    if (text.size() != 1) {
        return std::nullopt;
    }
    for (const auto& [letter, tool] : letters) {
        if (text.front() == letter) {
            return tool;
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Text

void CanvasView::showTextInput(const QPointF& point, const Annotation* editing)
{
    m_textInsertionPoint = point;

    // For a re-edited text, its own content, colour, size and bubble settings seed the field;
    // otherwise the current settings do.
    const auto* text = editing ? std::get_if<Annotation::Text>(&editing->kind) : nullptr;
    const QString content = text ? text->content : QString();
    const QColor colour = text ? editing->color : m_currentColor;
    const std::optional<QColor> bubbleColour = text ? editing->bubbleColor : m_currentBubbleColor;
    const std::optional<double> bubbleOpacity = text ? editing->bubbleOpacity : m_currentBubbleOpacity;
    m_activeTextFontSize = text ? text->fontSize : m_currentFontSize;
    // An unset bubble colour or opacity falls back to a value derived from the text colour.
    m_activeTextBubbleColor = bubbleColour.value_or(AnnotationPainter::autoContrast(colour));
    m_activeTextBubbleOpacity = bubbleOpacity.value_or(AnnotationPainter::defaultAutoAlpha(colour));

    // A child of the canvas, so it moves and shows with it; commitActiveText hides and deletes it.
    auto* field = new CanvasTextField(this);
    field->setPlainText(content);
    field->moveCursor(QTextCursor::End);
    field->setTextColor(colour);
    m_activeTextView = field;
    placeActiveTextView();
    // Each edit refits the field and repaints, so the bubble grows with the text.
    connect(field, &QPlainTextEdit::textChanged, this, [this] {
        placeActiveTextView();
        update();
    });
    connect(field, &CanvasTextField::editingEnded, this, [this, field] {
        // Ignored if this field was already committed and another has taken its place.
        if (m_activeTextView == field) {
            commitActiveText();
        }
    });
    field->show();
    field->setFocus(Qt::OtherFocusReason);

    // Only a re-edit records a session; commitActiveText uses it to replace or remove instead of
    // adding.
    if (text) {
        m_editingSession = EditingTextSession{editing->id(), content};
    }
    update();
}

void CanvasView::placeActiveTextView()
{
    if (!m_activeTextView || !m_textInsertionPoint) {
        return;
    }
    CanvasTextField* field = m_activeTextView;
    const double scale = m_viewScale;
    // The font is scaled so the field's glyphs match the zoomed drawing of the committed text.
    field->setFont(Annotation::textFont(m_activeTextFontSize * scale));
    // The 8 and 4 unit insets match bubbleRect's padding, in widget pixels; e.g. zoom 1.5 gives 12
    // and 6.
    const int insetLeft = static_cast<int>(std::lround(8 * scale));
    const int insetTop = static_cast<int>(std::lround(4 * scale));
    field->setInset(insetLeft, insetTop);

    // The glyphs start exactly where the committed text will be drawn.
    const QPointF origin = *m_textInsertionPoint * scale;
    // The field's corner sits one inset up and left of the scaled origin.
    const QPoint topLeft(static_cast<int>(std::lround(origin.x())) - insetLeft,
                         static_cast<int>(std::lround(origin.y())) - insetTop);

    // The bubble beneath is measured in image units; the field measures at its own, zoomed size,
    // which can be a little wider. Either way it must hold its text and the caret without
    // scrolling, and it shows nothing beyond the bubble.
    const QString content = field->toPlainText();
    const QRectF bubble = bubbleRect(content, m_activeTextFontSize, *m_textInsertionPoint);
    const QFontMetricsF metrics(field->font());
    const QSizeF own = content.isEmpty()
                           ? QSizeF(0, metrics.height())
                           : metrics.boundingRect(QRectF(), Annotation::textFlags, content).size();
    // Room for the caret: its built-in width, which the field sets to 0, plus 2 pixels.
    const double caret = field->cursorWidth() + 2;
    const int width =
        static_cast<int>(std::ceil(std::max(bubble.width() * scale, own.width() + 2 * insetLeft) + caret));
    const int height =
        static_cast<int>(std::ceil(std::max(bubble.height() * scale, own.height() + 2 * insetTop) +
                                   std::max(metrics.leading(), 0.0) + 2));
    field->setGeometry(QRect(topLeft, QSize(width, height)));
}

void CanvasView::applyPaletteToActiveTextView()
{
    // Without a field the new settings only show in the overlay, so just repaint.
    if (!m_activeTextView) {
        update();
        return;
    }
    // Unlike showTextInput, these always follow the current settings, so a re-edited text takes on
    // any setting changed while its field is open.
    m_activeTextBubbleColor = m_currentBubbleColor.value_or(AnnotationPainter::autoContrast(m_currentColor));
    m_activeTextBubbleOpacity =
        m_currentBubbleOpacity.value_or(AnnotationPainter::defaultAutoAlpha(m_currentColor));
    m_activeTextView->setTextColor(m_currentColor);
    // The field is refitted only when the font size really changed.
    if (m_activeTextFontSize != m_currentFontSize) {
        m_activeTextFontSize = m_currentFontSize;
        placeActiveTextView();
    }
    update();
}

void CanvasView::commitActiveText()
{
    if (!m_activeTextView || !m_textInsertionPoint) {
        return;
    }
    // The field is closed before anything else, so however many ends of editing are reported
    // while it goes away, it is committed once.
    CanvasTextField* field = m_activeTextView;
    const QString text = field->toPlainText().trimmed();
    const QPointF origin = *m_textInsertionPoint;
    m_activeTextView = nullptr;
    m_textInsertionPoint.reset();
    // Drops the field's textChanged and editingEnded handlers before it hides, since hiding can
    // move focus and report an end of editing.
    disconnect(field, nullptr, this, nullptr);
    // Focus returns to the canvas only if the field held it, so later keys reach the canvas.
    if (field->hasFocus()) {
        setFocus(Qt::OtherFocusReason);
    }
    field->hide();
    // Deleted later, not now, because this can run inside the field's own editingEnded emission,
    // from its key or focus handler.
    field->deleteLater();

    const std::optional<EditingTextSession> session = std::exchange(m_editingSession, std::nullopt);
    m_editingAnnotationID.reset();

    // New text is added only if something is left after trimming whitespace.
    if (!session) {
        if (!text.isEmpty()) {
            m_store.add(textAnnotation(origin, text));
            announceChange();
        }
    } else if (text.isEmpty()) {
        m_store.remove(session->id);
        setSelectedAnnotation(std::nullopt);
        announceChange();
    } else if (reeditChanged(*session, text)) {
        m_store.replace(session->id, textAnnotation(origin, text), true);
        announceChange();
    }
    update();
}

bool CanvasView::reeditChanged(const EditingTextSession& session, const QString& text) const
{
    const Annotation* old = annotation(session.id);
    // A missing annotation or different text counts as a change.
    if (!old || text != session.originalContent) {
        return true;
    }
    if (old->color != m_currentColor || old->bubbleOpacity != m_currentBubbleOpacity ||
        old->bubbleColor != m_currentBubbleColor) {
        return true;
    }
    const auto* oldText = std::get_if<Annotation::Text>(&old->kind);
    // Only a text annotation compares its font size; e.g. the same text re-edited at size 24 over
    // 18 is a change.
    return oldText && oldText->fontSize != m_currentFontSize;
}

Annotation CanvasView::textAnnotation(const QPointF& origin, const QString& text) const
{
    // Always built from the current settings, with line width 0, so a re-edit takes on whatever
    // the toolbar shows at commit.
    Annotation made(Annotation::Text{origin, text, m_currentFontSize}, m_currentColor, 0);
    made.bubbleOpacity = m_currentBubbleOpacity;
    made.bubbleColor = m_currentBubbleColor;
    return made;
}
