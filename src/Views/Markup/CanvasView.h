#pragma once

#include "Models/Annotation.h"
#include "Models/MarkupTool.h"
#include "Views/Markup/CanvasLayerCache.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class AnnotationStore;
class CanvasTextField;
class QPlainTextEdit;

// The editor's drawing surface: the working image at the editor's zoom with every annotation of
// the store on it, the shape being dragged out, the selection and an arrow's thickness handle.
// Pointer and keys create, select, move, restyle and delete annotations; a text field placed over
// the image types and re-edits texts. Every change goes through the store, so undo covers it.
//
// The widget is the image size times the zoom, applied when it is shown and on a change of zoom
// or image (until then it is the image's pixel size); painting is scaled by the zoom, so every
// point, rectangle, width and font size here is in image units (pixels of the working image,
// top-left origin). The host owns the store and the palette values and sets them through the
// setters; the canvas repaints when the store changes and tells the host what happened through
// the four callbacks. Main thread only.
class CanvasView : public QWidget {
    Q_OBJECT
public:
    // Where the thickness handle of an arrow sits.
    struct ArrowThicknessHandle {
        QPointF position;
        // Unit vector at right angles to the arrow.
        QPointF perpendicular;
        QPointF midpoint;
    };

    CanvasView(const QImage& baseImage, AnnotationStore& store, QWidget* parent = nullptr);
    ~CanvasView() override;

    // Asked to crop to a rectangle in image units; the host crops and hands back the new image.
    std::function<void(const QRectF& rect)> onCropRequested;
    // The document changed: an annotation made, a text committed, replaced or removed, a move or
    // thickness drag, a deletion, a crop request.
    std::function<void()> onAnnotationAdded;
    // A tool letter chose a tool, so the palette can follow.
    std::function<void(MarkupTool tool)> onToolSelected;
    // The selection is now this annotation, or none.
    std::function<void(const std::optional<QUuid>& id)> onSelectionChanged;

    const QImage& baseImage() const { return m_baseImage; }
    // Takes the image when it is another one than the present (a crop, an undone crop).
    void updateBaseImage(const QImage& image);

    MarkupTool currentTool() const { return m_currentTool; }
    // A different tool commits an open text and clears the selection.
    void setCurrentTool(MarkupTool tool);
    QColor currentColor() const { return m_currentColor; }
    void setCurrentColor(const QColor& color);
    double currentLineWidth() const { return m_currentLineWidth; }
    void setCurrentLineWidth(double width);
    double currentFontSize() const { return m_currentFontSize; }
    void setCurrentFontSize(double size);
    // Absent means the automatic contrast bubble.
    std::optional<double> currentBubbleOpacity() const { return m_currentBubbleOpacity; }
    void setCurrentBubbleOpacity(const std::optional<double>& opacity);
    std::optional<QColor> currentBubbleColor() const { return m_currentBubbleColor; }
    void setCurrentBubbleColor(const std::optional<QColor>& color);
    // Widget pixels per image unit.
    double zoomLevel() const { return m_zoomLevel; }
    void setZoomLevel(double zoom);

    std::optional<QUuid> selectedAnnotationID() const { return m_selectedAnnotationID; }
    // The text annotation being re-edited; it is not drawn while its field is open.
    std::optional<QUuid> editingAnnotationID() const { return m_editingAnnotationID; }
    // The open text field, or none.
    QPlainTextEdit* activeTextView() const;

    // Ends the open text field and writes it into the store; nothing when no field is open. A
    // field still open when the canvas is destroyed is dropped.
    void commitActiveText();
    // Restyles the open text field with the palette values.
    void applyPaletteToActiveTextView();
    // Sizes the widget to the image times the zoom.
    void applySizing();

    // The image point under a widget position.
    QPointF imagePoint(const QPointF& widgetPosition) const { return widgetPosition / m_viewScale; }
    // Pixels of the annotation layer per image unit: the screen's pixel ratio (2 before the canvas
    // has a window) times the zoom kept within 1 to 2, so strokes stay sharp when magnified.
    double layerScale() const;

    QSize sizeHint() const override;

    // The rectangle spanned by a drag.
    static QRectF rectFromDrag(const QPointF& start, const QPointF& current);
    // The bubble of a text, which is also its field: 8 units around the text sideways and 4 above
    // and below. An empty text is max(0.6 × size, 12) wide and one line high.
    static QRectF bubbleRect(const QString& text, double fontSize, const QPointF& origin);
    // The handle of an arrow longer than 30 units: width + 12 units out from its middle.
    static std::optional<ArrowThicknessHandle> arrowThicknessHandle(const Annotation& annotation);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct ThicknessDrag {
        QUuid annotationID;
        double originalLineWidth = 0;
        QPointF perpendicular;
        QPointF arrowMidpoint;
        // The press point's distance along the perpendicular from the middle.
        double initialOffset = 0;
    };
    struct EditingTextSession {
        QUuid id;
        QString originalContent;
    };

    // Drawing
    void drawActiveTextBubble(QPainter& painter) const;
    const Annotation* annotation(const std::optional<QUuid>& id) const;

    // Pointer
    void press(const QPointF& point, int clickCount);
    void handleSelectPress(const QPointF& point, int clickCount);
    void dragThickness(const QPointF& point);
    void dragSelection(const QPointF& point);
    void extendStroke(const QPointF& point);
    void replaceInDrag(const QUuid& id, const Annotation& changed);
    void finishCreating(const QPointF& point);
    void setSelectedAnnotation(const std::optional<QUuid>& id);
    static std::optional<MarkupTool> toolForShortcut(const QString& text);

    // Text
    void showTextInput(const QPointF& point, const Annotation* editing);
    void placeActiveTextView();
    bool reeditChanged(const EditingTextSession& session, const QString& text) const;
    Annotation textAnnotation(const QPointF& origin, const QString& text) const;
    void announceChange();

    AnnotationStore& m_store;
    QImage m_baseImage;
    MarkupTool m_currentTool = MarkupTool::pen;
    QColor m_currentColor;
    double m_currentLineWidth = 4;
    double m_currentFontSize = 24;
    std::optional<double> m_currentBubbleOpacity;
    std::optional<QColor> m_currentBubbleColor;
    double m_zoomLevel = 0.5;
    // Widget pixels per image unit as sized: 1 until the zoom is first applied.
    double m_viewScale = 1;

    std::optional<QPointF> m_dragStart;
    std::optional<QPointF> m_dragCurrent;
    QList<QPointF> m_penPoints;

    QPointer<CanvasTextField> m_activeTextView;
    std::optional<QPointF> m_textInsertionPoint;
    // The open field's font size in image units and its bubble, which the canvas paints beneath it.
    double m_activeTextFontSize = 0;
    QColor m_activeTextBubbleColor;
    double m_activeTextBubbleOpacity = 0;
    std::optional<QUuid> m_editingAnnotationID;
    std::optional<EditingTextSession> m_editingSession;

    std::optional<QUuid> m_selectedAnnotationID;
    std::optional<QPointF> m_dragOriginPoint;
    std::optional<Annotation> m_originalAnnotationForDrag;
    bool m_hasPushedSelectCheckpoint = false;
    std::optional<ThicknessDrag> m_thicknessDrag;
    bool m_hasPushedThicknessCheckpoint = false;

    CanvasLayerCache m_layer;
    // The annotation a move or thickness drag is replacing at this moment.
    std::optional<QUuid> m_replacingInDrag;
};
