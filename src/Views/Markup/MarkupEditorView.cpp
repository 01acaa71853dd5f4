/*
 * Builds the editor's content row and keeps three things in step: the palette's state, the canvas
 * and the model's annotation store. Palette changes arrive through setPaletteState, which passes
 * each changed value to the canvas and, when a text annotation is selected, rewrites that
 * annotation in the store through applyTextFieldUpdate. A canvas selection runs the other way:
 * selecting a text pulls its values into the palette. Model signals drive the zoom, the base
 * image, repaints, the palette's selected-text flag and the fading toast. The store image is
 * tracked by cache key, and the scroll area's size reaches the model through an event filter.
 */
#include "Views/Markup/MarkupEditorView.h"

#include "Models/Annotation.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/MarkupColorPanelCoordinator.h"
#include "Views/Markup/MarkupEditorLayout.h"
#include "Views/Markup/MarkupEditorModel.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>

#include <algorithm>

namespace {

constexpr int kToastFadeMilliseconds = 200;

// Linear search of the store's annotations; gives nullptr when no annotation has the id.
const Annotation* findAnnotation(const MarkupEditorModel& model, const QUuid& id)
{
    for (const Annotation& annotation : model.store().annotations()) {
        if (annotation.id() == id) {
            return &annotation;
        }
    }
    return nullptr;
}

// A copy of a text annotation with one value changed, none when it is no text or already has it.
template <typename Value, typename Field>
std::optional<Annotation> changedText(const Annotation& annotation, const Value& value, Field field)
{
    // A non-text annotation is rejected before anything is copied.
    if (!std::holds_alternative<Annotation::Text>(annotation.kind)) {
        return std::nullopt;
    }
    Annotation changed = annotation;
    // field returns false when the annotation already holds the value. Because that leaves the
    // store untouched, re-applying a selected text's own values adds no undo step.
    if (!field(changed, value)) {
        return std::nullopt;
    }
    return changed;
}

// Uses the store's image when it has one and falls back to the model's original image. A QImage's
// cacheKey changes when the image is replaced or written to, so comparing keys shows whether the
// document image is a different one.
qint64 imageKey(const MarkupEditorModel& model)
{
    const QImage& image = model.store().image().isNull() ? model.originalImage() : model.store().image();
    return image.cacheKey();
}

} // namespace

MarkupEditorView::MarkupEditorView(std::shared_ptr<MarkupEditorModel> model, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("MarkupEditorView"));
    // Only the colour is set explicitly; tool, thickness, font size and bubble values keep State's
    // defaults, which the canvas receives below.
    m_state.color = EditorPalette::defaultColor();
    setAutoFillBackground(true);
    QPalette background = QWidget::palette();
    background.setColor(QPalette::Window, EditorPalette::chromeBackground());
    setPalette(background);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_palette = new ToolPaletteView(EditorPalette::allColors(), this);
    m_palette->setState(m_state);
    m_palette->onChange = [this](const ToolPaletteView::State& state) { setPaletteState(state); };
    m_palette->onBubbleSliderEdit = [this](bool began) { bubbleSliderEdit(began); };
    row->addWidget(m_palette);
    auto* divider = new QWidget(this);
    divider->setFixedWidth(MarkupEditorLayout::dividerWidth);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, EditorPalette::chromeDivider());
    divider->setPalette(dividerPalette);
    row->addWidget(divider);

    m_scrollArea = new QScrollArea(this);
    m_scrollArea->setFrameShape(QFrame::NoFrame);
    // The canvas keeps the size it sets for itself at the current zoom, so a canvas larger than
    // the view scrolls instead of being squeezed.
    m_scrollArea->setWidgetResizable(false);
    // An image smaller than the view sits in its middle, not in its top-left corner.
    m_scrollArea->setAlignment(Qt::AlignCenter);
    m_scrollArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scrollArea->setPalette(background);
    m_scrollArea->viewport()->setAutoFillBackground(true);
    m_scrollArea->viewport()->setPalette(background);
    // The event filter reports the scroll area's resizes to the model as the visible canvas size.
    m_scrollArea->installEventFilter(this);
    row->addWidget(m_scrollArea, 1);

    // The canvas callbacks capture this raw pointer. The view holds the shared_ptr for its whole
    // life, and the canvas sits inside the view's scroll area, so the model outlives those
    // callbacks.
    MarkupEditorModel* model_ = m_model.get();
    m_canvas = new CanvasView(model_->workingImage(), model_->store());
    m_canvas->setCurrentColor(m_state.color);
    m_canvas->setCurrentTool(m_state.tool);
    m_canvas->setCurrentLineWidth(rawValue(m_state.thickness));
    m_canvas->setCurrentFontSize(m_state.fontSize);
    m_canvas->setZoomLevel(model_->zoomLevel());
    m_canvas->onCropRequested = [model_](const QRectF& rect) { model_->performCrop(rect); };
    m_canvas->onAnnotationAdded = [model_] { model_->setHasUnsavedChanges(true); };
    // A tool chosen on the canvas goes through setPaletteState, so the palette and canvas agree;
    // choosing the current tool again does nothing.
    m_canvas->onToolSelected = [this](MarkupTool tool) {
        if (tool != m_state.tool) {
            ToolPaletteView::State next = m_state;
            next.tool = tool;
            setPaletteState(next);
        }
    };
    m_canvas->onSelectionChanged = [this](const std::optional<QUuid>& id) { selectionChanged(id); };
    m_scrollArea->setWidget(m_canvas);

    connect(model_, &MarkupEditorModel::zoomLevelChanged, m_canvas,
            [this] { m_canvas->setZoomLevel(m_model->zoomLevel()); });
    connect(model_, &MarkupEditorModel::workingImageChanged, m_canvas,
            [this] { m_canvas->updateBaseImage(m_model->workingImage()); });
    connect(model_, &MarkupEditorModel::canvasRevisionChanged, m_canvas, [this] { m_canvas->update(); });
    connect(model_, &MarkupEditorModel::ocrToastMessageChanged, this, &MarkupEditorView::updateToast);
    // Only the selected-text flag the palette shows is refreshed here; m_state keeps its stored
    // flag until the next setPaletteState.
    connect(model_, &MarkupEditorModel::selectedAnnotationIDChanged, this, [this] {
        ToolPaletteView::State shown = m_state;
        shown.hasSelectedTextAnnotation = hasSelectedTextAnnotation();
        m_palette->setState(shown);
    });
    // The document image changes identity with a crop and its undo or redo.
    m_documentImageKey = imageKey(*model_);
    // Every imageChanged emission is checked, but only a key different from the last one seen
    // triggers syncWorkingImageFromStore, so an emission that leaves the same image in place does
    // not reload the working image.
    connect(&model_->store(), &AnnotationStore::imageChanged, this, [this] {
        const qint64 key = imageKey(*m_model);
        if (key != m_documentImageKey) {
            m_documentImageKey = key;
            m_model->syncWorkingImageFromStore();
        }
    });

    m_toast = new QLabel(this);
    m_toast->setObjectName(QStringLiteral("MarkupEditorToast"));
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont toastFont = m_toast->font();
    toastFont.setPixelSize(13);
    m_toast->setFont(toastFont);
    m_toast->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 199); "
                                          "border-radius: 8px; padding: 8px 14px; }"));
    // updateToast animates this opacity effect; the toast starts hidden.
    m_toast->setGraphicsEffect(new QGraphicsOpacityEffect(m_toast));
    m_toast->hide();
}

MarkupEditorView::~MarkupEditorView()
{
    // A colour panel opened from this editor does not outlive it.
    MarkupColorPanelCoordinator::shared().reset();
}

// The store image is bound only on the first show. The key is taken again afterwards, so the
// imageChanged handler compares against the bound image.
void MarkupEditorView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_boundStoreImage) {
        m_boundStoreImage = true;
        m_model->bindStoreImage();
        m_documentImageKey = imageKey(*m_model);
    }
}

bool MarkupEditorView::hasSelectedTextAnnotation() const
{
    const std::optional<QUuid>& id = m_model->selectedAnnotationID();
    if (!id) {
        return false;
    }
    const Annotation* annotation = findAnnotation(*m_model, *id);
    return annotation && std::holds_alternative<Annotation::Text>(annotation->kind);
}

void MarkupEditorView::setPaletteState(const ToolPaletteView::State& requested)
{
    // The previous state is kept so that only the branches whose value actually changed run.
    const ToolPaletteView::State previous = m_state;
    m_state = requested;
    // The selected-text flag always comes from the model's selection, whatever the caller passed.
    m_state.hasSelectedTextAnnotation = hasSelectedTextAnnotation();

    if (m_state.tool != previous.tool) {
        m_canvas->setCurrentTool(m_state.tool);
    }
    if (m_state.thickness != previous.thickness) {
        m_canvas->setCurrentLineWidth(rawValue(m_state.thickness));
    }
    if (m_state.fontSize != previous.fontSize) {
        m_canvas->setCurrentFontSize(m_state.fontSize);
        const double size = m_state.fontSize;
        // A font-size change is applied to a selected text as one undoable replace. For example,
        // changing 14 to 18 rewrites text.fontSize, while a text already at 18 is left as it is
        // and not marked unsaved.
        applyTextFieldUpdate(true, [size](const Annotation& annotation) {
            return changedText(annotation, size, [](Annotation& a, double value) {
                auto& text = std::get<Annotation::Text>(a.kind);
                if (text.fontSize == value) {
                    return false;
                }
                text.fontSize = value;
                return true;
            });
        });
    }
    if (m_state.color != previous.color) {
        m_canvas->setCurrentColor(m_state.color);
        const QColor color = m_state.color;
        applyTextFieldUpdate(true, [color](const Annotation& annotation) {
            return changedText(annotation, color, [](Annotation& a, const QColor& value) {
                if (a.color == value) {
                    return false;
                }
                a.color = value;
                return true;
            });
        });
    }
    if (m_state.bubbleOpacity != previous.bubbleOpacity) {
        m_canvas->setCurrentBubbleOpacity(m_state.bubbleOpacity);
        const std::optional<double> opacity = m_state.bubbleOpacity;
        // While the bubble slider is being dragged, pushSnapshot is false, so each intermediate
        // opacity replaces the annotation without a snapshot. The checkpoint pushed when the drag
        // began makes the whole drag a single undo step.
        applyTextFieldUpdate(!m_isDraggingBubbleSlider, [opacity](const Annotation& annotation) {
            return changedText(annotation, opacity, [](Annotation& a, const std::optional<double>& value) {
                if (a.bubbleOpacity == value) {
                    return false;
                }
                a.bubbleOpacity = value;
                return true;
            });
        });
    }
    if (m_state.bubbleColor != previous.bubbleColor) {
        m_canvas->setCurrentBubbleColor(m_state.bubbleColor);
        const std::optional<QColor> bubble = m_state.bubbleColor;
        applyTextFieldUpdate(true, [bubble](const Annotation& annotation) {
            return changedText(annotation, bubble, [](Annotation& a, const std::optional<QColor>& value) {
                if (a.bubbleColor == value) {
                    return false;
                }
                a.bubbleColor = value;
                return true;
            });
        });
    }
    // The palette is shown the final state, including the recomputed selected-text flag.
    m_palette->setState(m_state);
}

void MarkupEditorView::applyTextFieldUpdate(
    bool pushSnapshot, const std::function<std::optional<Annotation>(const Annotation&)>& transform)
{
    // Each guard returns quietly when there is no selection, the id no longer matches an
    // annotation, or the transform reports no change. In those cases the store is untouched and
    // the document is not marked unsaved.
    const std::optional<QUuid> id = m_model->selectedAnnotationID();
    if (!id) {
        return;
    }
    const Annotation* annotation = findAnnotation(*m_model, *id);
    if (!annotation) {
        return;
    }
    const std::optional<Annotation> changed = transform(*annotation);
    if (!changed) {
        return;
    }
    m_model->store().replace(*id, *changed, pushSnapshot);
    m_model->setHasUnsavedChanges(true);
}

void MarkupEditorView::selectionChanged(const std::optional<QUuid>& id)
{
    // The model always receives the new selection, including none; only a text annotation feeds
    // its values back into the palette.
    m_model->setSelectedAnnotationID(id);
    if (!id) {
        return;
    }
    const Annotation* annotation = findAnnotation(*m_model, *id);
    if (!annotation || !std::holds_alternative<Annotation::Text>(annotation->kind)) {
        return;
    }
    // Taking the text's values into the palette finds the text already holding them, so it adds
    // no undo step and changes nothing.
    ToolPaletteView::State next = m_state;
    next.fontSize = std::get<Annotation::Text>(annotation->kind).fontSize;
    next.color = annotation->color;
    next.bubbleOpacity = annotation->bubbleOpacity;
    next.bubbleColor = annotation->bubbleColor;
    setPaletteState(next);
}

void MarkupEditorView::bubbleSliderEdit(bool began)
{
    if (began) {
        // The checkpoint is pushed before the flag is set, so the state before the drag is what
        // undo returns to.
        m_model->store().pushUndoCheckpoint();
        m_isDraggingBubbleSlider = true;
    } else {
        m_isDraggingBubbleSlider = false;
    }
}

void MarkupEditorView::updateToast()
{
    const std::optional<QString>& message = m_model->ocrToastMessage();
    auto* effect = static_cast<QGraphicsOpacityEffect*>(m_toast->graphicsEffect());
    // A new animation is created on each call, parented to the toast and deleted when it stops.
    auto* fade = new QPropertyAnimation(effect, "opacity", m_toast);
    fade->setDuration(kToastFadeMilliseconds);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    if (message) {
        m_toast->setText(*message);
        placeToast();
        m_toast->show();
        m_toast->raise();
        fade->setStartValue(effect->opacity() < 1 && m_toast->isVisible() ? effect->opacity() : 0.0);
        fade->setEndValue(1.0);
    } else {
        fade->setStartValue(effect->opacity());
        fade->setEndValue(0.0);
        // The toast is hidden only if no new message arrived during the fade-out, so a message
        // shown again mid-fade stays visible.
        connect(fade, &QPropertyAnimation::finished, m_toast, [this] {
            if (!m_model->ocrToastMessage()) {
                m_toast->hide();
            }
        });
    }
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void MarkupEditorView::placeToast()
{
    m_toast->adjustSize();
    // Centres the toast horizontally with its bottom edge 24 px above the view's bottom. For
    // example, a 1200 px view and a 200 px toast put it at x 500.
    m_toast->move((width() - m_toast->width()) / 2, height() - 24 - m_toast->height());
}

void MarkupEditorView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeToast();
}

bool MarkupEditorView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_scrollArea && event->type() == QEvent::Resize) {
        // The model receives the scroll area's outer size, scroll bars included. The event is
        // still passed on, not consumed.
        m_model->setVisibleCanvasSize(QSizeF(m_scrollArea->size()));
    }
    return QWidget::eventFilter(watched, event);
}

QSize MarkupEditorView::sizeHint() const
{
    const QImage& image = m_model->workingImage();
    const double zoom = m_model->zoomLevel();
    // The content width (image width times zoom, plus the chrome) is clamped to 1200–1400, and the
    // height likewise to 748–856. For example, a sum of 1650 gives 1400 and a sum of 900 gives
    // 1200.
    const double width =
        std::max(1200.0, std::min(image.width() * zoom + MarkupEditorLayout::chrome.width(), 1400.0));
    const double height =
        std::max(748.0, std::min(image.height() * zoom + MarkupEditorLayout::chrome.height(), 856.0));
    return QSize(int(std::round(width)), int(std::round(height)));
}

QSize MarkupEditorView::minimumSizeHint() const
{
    // Matches the lower bounds of sizeHint's clamps.
    return QSize(1200, 748);
}
