#pragma once

#include "Views/Markup/ToolPaletteView.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class Annotation;
class CanvasView;
class MarkupEditorModel;
class QLabel;
class QScrollArea;

// The editor's content under its actions bar: the tool palette, a divider and the scrolling,
// zoomable canvas, with a toast floating over the bottom of both. It owns the palette's values,
// hands them to the canvas for the next annotation and applies them to a selected text as undoable
// edits. Every editor starts from the same values. Main thread only.
class MarkupEditorView : public QWidget {
    Q_OBJECT
public:
    explicit MarkupEditorView(std::shared_ptr<MarkupEditorModel> model, QWidget* parent = nullptr);
    ~MarkupEditorView() override;

    const std::shared_ptr<MarkupEditorModel>& model() const { return m_model; }
    ToolPaletteView* palette() const { return m_palette; }
    CanvasView* canvas() const { return m_canvas; }
    QScrollArea* scrollArea() const { return m_scrollArea; }
    // Shown while the model has a toast.
    QLabel* toast() const { return m_toast; }

    // The palette's values; a change runs what the palette would.
    const ToolPaletteView::State& paletteState() const { return m_state; }
    void setPaletteState(const ToolPaletteView::State& state);
    // The palette's bubble-slider drag began (true) or ended (false).
    void bubbleSliderEdit(bool began);
    bool hasSelectedTextAnnotation() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void selectionChanged(const std::optional<QUuid>& id);
    void applyTextFieldUpdate(bool pushSnapshot,
                              const std::function<std::optional<Annotation>(const Annotation&)>& transform);
    void updateToast();
    void placeToast();

    std::shared_ptr<MarkupEditorModel> m_model;
    ToolPaletteView::State m_state;
    bool m_isDraggingBubbleSlider = false;
    bool m_boundStoreImage = false;
    qint64 m_documentImageKey = 0;
    ToolPaletteView* m_palette;
    QScrollArea* m_scrollArea;
    CanvasView* m_canvas;
    QLabel* m_toast;
};
