/*
 * Builds the editor's action bar. Each command is a QAction made by action() and added to the bar,
 * so its shortcut works anywhere in the window. It is shown through a MarkupToolbarButton or the
 * More menu. Triggering an action calls the model or its store, and undo and redo then run
 * afterUndoOrRedo to resync the image and mark the edit. refresh() reads the enabled states,
 * titles, image size and zoom back from the model whenever the store or model signals a change.
 * The zoom slider maps its integer positions onto zoom logarithmically through zoomLogPosition and
 * zoomFromLogPosition.
 */
#include "Views/Markup/MarkupActionsBarView.h"

#include "Platform/SymbolImage.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/MarkupEditorModel.h"
#include "Views/Markup/MarkupToolbarButton.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace {

// ln(20) = -ln(0.05), and ln(80) = ln(4 / 0.05).
constexpr double kLogMinimum = 2.995732273553991;
constexpr double kLogRange = 4.382026634673881;
// The slider moves in 1000 integer steps over the whole log range. One step therefore multiplies
// the zoom by about exp(4.382 / 1000) ≈ 1.0044.
constexpr int kSliderSteps = 1000;

// Draws a 1 × 20 divider: with auto-fill on, the widget paints its Window role, which is set to
// the divider colour.
QWidget* toolbarDivider(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedSize(1, 20);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, EditorPalette::chromeDivider());
    line->setPalette(palette);
    return line;
}

// The text colour goes through the WindowText role of the label's own palette, so each label keeps
// its colour whatever its parent's palette is.
QLabel* label(QWidget* parent, const QColor& color, int pixelSize, bool semibold)
{
    auto* text = new QLabel(parent);
    QFont font = text->font();
    font.setPixelSize(pixelSize);
    if (semibold) {
        font.setWeight(QFont::DemiBold);
    }
    text->setFont(font);
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, color);
    text->setPalette(palette);
    return text;
}

} // namespace

MarkupActionsBarView::MarkupActionsBarView(std::shared_ptr<MarkupEditorModel> model, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
{
    setObjectName(QStringLiteral("MarkupActionsBar"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, EditorPalette::chromeBarBackground());
    setPalette(palette);
    setMinimumHeight(minimumHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    // The lambdas capture this raw pointer. The bar's m_model keeps the model alive as long as the
    // bar, and each connection uses the bar as context, so the connections end with it.
    MarkupEditorModel* model_ = m_model.get();
    m_undo = action(QStringLiteral("arrow.uturn.backward"), QStringLiteral("Undo"),
                    QStringLiteral("Undo (Ctrl+Z)"), QStringLiteral("Undo"));
    m_undo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));
    // Undo goes straight to the store. afterUndoOrRedo then brings the model's image, revision and
    // unsaved flag in line with the store.
    connect(m_undo, &QAction::triggered, this, [this] {
        m_model->store().undo();
        afterUndoOrRedo();
    });
    m_redo = action(QStringLiteral("arrow.uturn.forward"), QStringLiteral("Redo"),
                    QStringLiteral("Redo (Ctrl+Shift+Z)"), QStringLiteral("Redo"));
    m_redo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Z")));
    connect(m_redo, &QAction::triggered, this, [this] {
        m_model->store().redo();
        afterUndoOrRedo();
    });
    m_clear = action(QStringLiteral("trash"), QString(), QStringLiteral("Clear all annotations"),
                     QStringLiteral("Clear annotations"));
    // Clear goes through the store like any edit, and the model is marked as having unsaved
    // changes.
    connect(m_clear, &QAction::triggered, this, [model_] {
        model_->store().clear();
        model_->setHasUnsavedChanges(true);
    });
    m_copy = action(QStringLiteral("doc.on.doc"), QStringLiteral("Copy"),
                    QStringLiteral("Copy to clipboard (Ctrl+Shift+C)"), QStringLiteral("Copy to clipboard"));
    m_copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    connect(m_copy, &QAction::triggered, this, [model_] { model_->copyToClipboard(); });
    m_extractText = action(QStringLiteral("doc.text.viewfinder"), QStringLiteral("Text"), QString(),
                           QStringLiteral("Extract text"));
    m_extractText->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+T")));
    connect(m_extractText, &QAction::triggered, this, [model_] { model_->extractText(); });
    m_save =
        action(QStringLiteral("square.and.arrow.down"), QStringLiteral("Save"),
               QStringLiteral("Save a new annotated copy (Ctrl+S)"), QStringLiteral("Save annotated copy"));
    m_save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));
    connect(m_save, &QAction::triggered, this, [model_] { model_->saveAsNewCopy(); });
    m_replace = action(QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("Replace original"),
                       QString(), QStringLiteral("Replace original"));
    m_replace->setShortcut(QKeySequence(QStringLiteral("Ctrl+Alt+S")));
    connect(m_replace, &QAction::triggered, this, [model_] { model_->confirmReplaceOriginal(); });
    m_saveAs = action(QStringLiteral("square.and.arrow.down.on.square"), QStringLiteral("Save to disk…"),
                      QStringLiteral("Pick a file on disk (Ctrl+Shift+S)"), QStringLiteral("Save to disk…"));
    m_saveAs->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    connect(m_saveAs, &QAction::triggered, this, [model_] { model_->saveAs(); });
    m_share = action(QStringLiteral("square.and.arrow.up"), QStringLiteral("Share"), QStringLiteral("Share"),
                     QStringLiteral("Share"));
    connect(m_share, &QAction::triggered, this, [model_] { model_->shareImage(); });
    m_done = action(QStringLiteral("checkmark"), QStringLiteral("Done"), QStringLiteral("Done (Ctrl+Return)"),
                    QStringLiteral("Done"));
    // Return and the keypad's Enter are different keys, so both sequences are bound.
    m_done->setShortcuts(
        {QKeySequence(QStringLiteral("Ctrl+Return")), QKeySequence(QStringLiteral("Ctrl+Enter"))});
    connect(m_done, &QAction::triggered, this, [model_] { model_->close(); });

    m_zoomOut = action(QStringLiteral("minus.magnifyingglass"), QString(),
                       QStringLiteral("Zoom out (Ctrl+−)"), QStringLiteral("Zoom out"));
    m_zoomOut->setShortcut(QKeySequence(QStringLiteral("Ctrl+-")));
    connect(m_zoomOut, &QAction::triggered, this, [model_] { model_->zoomOut(); });
    m_zoomIn = action(QStringLiteral("plus.magnifyingglass"), QString(), QStringLiteral("Zoom in (Ctrl+=)"),
                      QStringLiteral("Zoom in"));
    // Where Shift and "=" type "+", Ctrl and "+" zooms in as well.
    m_zoomIn->setShortcuts({QKeySequence(QStringLiteral("Ctrl+=")), QKeySequence(QStringLiteral("Ctrl++"))});
    connect(m_zoomIn, &QAction::triggered, this, [model_] { model_->zoomIn(); });
    m_fit = action(QStringLiteral("rectangle.compress.vertical"), QString(),
                   QStringLiteral("Fit to screen (Ctrl+9)"), QStringLiteral("Fit to screen"));
    m_fit->setShortcut(QKeySequence(QStringLiteral("Ctrl+9")));
    connect(m_fit, &QAction::triggered, this, [model_] { model_->fitToScreen(); });
    m_actualSize = action(QString(), QStringLiteral("1:1"), QStringLiteral("Actual size (Ctrl+0)"),
                          QStringLiteral("Actual size"));
    m_actualSize->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
    connect(m_actualSize, &QAction::triggered, this, [model_] { model_->setActualSize(); });

    // A button shows its action's text, icon and enabled state. Its accessible name comes from the
    // "accessibleName" property that action() stored.
    auto button = [this](QAction* action, bool iconOnly,
                         MarkupToolbarButton::Role role = MarkupToolbarButton::Role::standard) {
        auto* created = new MarkupToolbarButton(action, role, this);
        created->setToolButtonStyle(iconOnly ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        created->setAccessibleName(action->property("accessibleName").toString());
        return created;
    };

    // Order from left to right: history, clear, zoom group, the centred size label, then the
    // output actions and Done.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    auto* history = new QHBoxLayout;
    history->setSpacing(4);
    history->addWidget(button(m_undo, true));
    history->addWidget(button(m_redo, true));
    row->addLayout(history);
    row->addWidget(toolbarDivider(this));
    row->addWidget(button(m_clear, true));
    row->addWidget(toolbarDivider(this));

    auto* zoomRow = new QHBoxLayout;
    zoomRow->setSpacing(4);
    zoomRow->addWidget(button(m_zoomOut, true));
    m_zoomSlider = new QSlider(Qt::Horizontal, this);
    m_zoomSlider->setRange(0, kSliderSteps);
    m_zoomSlider->setFixedWidth(140);
    // No focus, so clicking the slider does not take keyboard focus away from the rest of the
    // window.
    m_zoomSlider->setFocusPolicy(Qt::NoFocus);
    // Both limits are shown in whole percent, rounded from the model's minimum and maximum zoom.
    m_zoomSlider->setToolTip(QStringLiteral("Zoom (drag for any level between %1% and %2%)")
                                 .arg(qlonglong(std::llround(MarkupEditorModel::minimumZoom * 100)))
                                 .arg(qlonglong(std::llround(MarkupEditorModel::maximumZoom * 100))));
    m_zoomSlider->setAccessibleName(QStringLiteral("Zoom slider"));
    // Converts the position to a zoom. For example, 684 gives exp(0.684 × 4.382 − 2.9957) ≈
    // 1.0016. The model is only set when the zoom differs, and refresh() blocks this signal when
    // it writes back.
    connect(m_zoomSlider, &QSlider::valueChanged, this, [this](int value) {
        const double zoom = zoomFromLogPosition(double(value) / kSliderSteps);
        if (zoom != m_model->zoomLevel()) {
            m_model->setZoomLevel(zoom);
        }
    });
    zoomRow->addWidget(m_zoomSlider);
    m_zoomLabel = label(this, EditorPalette::chromePrimaryText(), 13, true);
    // A fixed width keeps the row from shifting as the label changes between texts like "5%" and
    // "400%".
    m_zoomLabel->setFixedWidth(52);
    m_zoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    zoomRow->addWidget(m_zoomLabel);
    zoomRow->addWidget(button(m_zoomIn, true));
    zoomRow->addWidget(button(m_fit, true));
    zoomRow->addWidget(button(m_actualSize, false));
    row->addLayout(zoomRow);

    // Equal stretches on both sides centre the size label in the free space between the zoom group
    // and the output buttons.
    row->addStretch(1);
    m_sizeLabel = label(this, EditorPalette::chromeSecondaryText(), 11, false);
    row->addWidget(m_sizeLabel);
    row->addStretch(1);

    row->addWidget(button(m_copy, false));
    MarkupToolbarButton* extract = button(m_extractText, false);
    // As wide as its longer title, so the row does not shift while text is read.
    m_extractText->setText(readingTextTitle());
    extract->setMinimumWidth(extract->sizeHint().width());
    m_extractText->setText(QStringLiteral("Text"));
    row->addWidget(extract);
    row->addWidget(button(m_save, false));
    // Made directly instead of through action(), so it is not added to the bar and has no
    // shortcut. Its button only opens the menu.
    auto* more = new QAction(
        SymbolImage::bundledIcon(QStringLiteral("ellipsis.circle"), EditorPalette::chromePrimaryText()),
        QStringLiteral("More"), this);
    more->setToolTip(QStringLiteral("More save options"));
    m_moreButton = new MarkupToolbarButton(more, MarkupToolbarButton::Role::standard, this);
    m_moreButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_moreButton->setAccessibleName(QStringLiteral("More save options"));
    m_moreButton->setPopupMode(QToolButton::InstantPopup);
    // The menu is parented to the button. Replace and Save As also belong to the bar through
    // action(), so their shortcuts work without opening the menu.
    auto* menu = new QMenu(m_moreButton);
    menu->setToolTipsVisible(true);
    menu->addAction(m_replace);
    menu->addSeparator();
    menu->addAction(m_saveAs);
    m_moreButton->setMenu(menu);
    row->addWidget(m_moreButton);
    row->addWidget(button(m_share, false));
    row->addWidget(toolbarDivider(this));
    row->addWidget(button(m_done, false, MarkupToolbarButton::Role::primary));

    // Each of these signals reruns refresh().
    AnnotationStore* store = &m_model->store();
    connect(store, &AnnotationStore::undoStateChanged, this, &MarkupActionsBarView::refresh);
    connect(model_, &MarkupEditorModel::isExtractingTextChanged, this, &MarkupActionsBarView::refresh);
    connect(model_, &MarkupEditorModel::canReplaceOriginalChanged, this, &MarkupActionsBarView::refresh);
    connect(model_, &MarkupEditorModel::workingImageChanged, this, &MarkupActionsBarView::refresh);
    connect(model_, &MarkupEditorModel::zoomLevelChanged, this, &MarkupActionsBarView::refresh);
    // Sets the initial states before any signal has fired.
    refresh();
}

QAction* MarkupActionsBarView::action(const QString& symbol, const QString& title, const QString& toolTip,
                                      const QString& name)
{
    // An empty title falls back to the accessible name. For example, Clear's text becomes "Clear
    // annotations", although its button shows only the icon.
    auto* created = new QAction(title.isEmpty() ? name : title, this);
    // With no symbol the action has no icon, so Actual size shows as the text "1:1".
    if (!symbol.isEmpty()) {
        created->setIcon(SymbolImage::bundledIcon(symbol, EditorPalette::chromePrimaryText()));
    }
    created->setIconVisibleInMenu(true);
    created->setToolTip(toolTip);
    created->setProperty("accessibleName", name);
    // WindowShortcut lets the key work anywhere in the bar's window, not only when the bar has
    // focus.
    created->setShortcutContext(Qt::WindowShortcut);
    // In the bar itself, so each shortcut works anywhere in the window while its action is enabled.
    addAction(created);
    return created;
}

void MarkupActionsBarView::afterUndoOrRedo()
{
    // An undone or redone crop changes the image.
    m_model->syncWorkingImageFromStore();
    // Undo and redo always count as unsaved changes, and the canvas revision goes up by one each
    // time.
    m_model->setCanvasRevision(m_model->canvasRevision() + 1);
    m_model->setHasUnsavedChanges(true);
}

void MarkupActionsBarView::refresh()
{
    // Each call reads everything again from the store and the model.
    m_undo->setEnabled(m_model->store().canUndo());
    m_redo->setEnabled(m_model->store().canRedo());
    // Reading a tall capture takes seconds: the button says it is at work, not just greyed.
    const bool reading = m_model->isExtractingText();
    // Disabling the action during recognition also disables its Ctrl+Shift+T shortcut.
    m_extractText->setEnabled(!reading);
    m_extractText->setText(reading ? readingTextTitle() : QStringLiteral("Text"));
    m_extractText->setToolTip(reading ? QStringLiteral("Reading the text in the image\u2026")
                                      : QStringLiteral("Extract text to clipboard (Ctrl+Shift+T)"));
    const bool canReplace = m_model->canReplaceOriginal();
    m_replace->setEnabled(canReplace);
    // When the model reports why replacing is not possible, that reason becomes the tooltip.
    // Otherwise the default description is used.
    m_replace->setToolTip(m_model->replaceOriginalObstacle().value_or(
        QStringLiteral("Overwrite the original file + cloud copy (Ctrl+Alt+S)")));
    const QImage& image = m_model->workingImage();
    // Shows the working image in pixels, for example "1920 x 1080".
    m_sizeLabel->setText(
        QString::asprintf("%lld x %lld", qlonglong(image.width()), qlonglong(image.height())));
    const double zoom = m_model->zoomLevel();
    const QString text = zoomLabel(zoom);
    m_zoomLabel->setText(text);
    m_zoomLabel->setAccessibleName(QStringLiteral("Current zoom ") + text);
    m_zoomSlider->setAccessibleDescription(text);
    // Without the blocker, setValue would emit valueChanged and set the model to the slider's
    // rounded zoom. The blocker lasts to the end of this function.
    const QSignalBlocker blocker(m_zoomSlider);
    // For example, a zoom of 1.0 gives position 2.9957 / 4.382 ≈ 0.684, so the slider goes to 684.
    m_zoomSlider->setValue(int(std::lround(zoomLogPosition(zoom) * kSliderSteps)));
}

double MarkupActionsBarView::zoomLogPosition(double zoom)
{
    // A zoom below minimumZoom is taken as minimumZoom. A zoom at or above maximumZoom maps
    // straight to 1.
    if (zoom < MarkupEditorModel::maximumZoom) {
        return (std::log(std::max(zoom, MarkupEditorModel::minimumZoom)) + kLogMinimum) / kLogRange;
    }
    return 1;
}

double MarkupActionsBarView::zoomFromLogPosition(double position)
{
    // The position is clamped to 0–1. Then 0 gives exp(−2.9957) = 0.05 and 1 gives exp(1.3863) =
    // 4.0.
    const double p = position < 1 ? std::max(position, 0.0) : 1.0;
    return std::exp(p * kLogRange - kLogMinimum);
}

QString MarkupActionsBarView::zoomLabel(double zoom)
{
    // llround rounds halves away from zero, so 0.125 gives 12.5, which becomes "13%".
    return QString::number(qlonglong(std::llround(zoom * 100))) + QLatin1Char('%');
}
