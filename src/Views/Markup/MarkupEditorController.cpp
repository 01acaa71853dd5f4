#include "Views/Markup/MarkupEditorController.h"

#include "App/HostedWindow.h"
#include "App/LaunchTrace.h"
#include "App/WindowPlacement.h"
#include "Platform/AppChrome.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Views/MainScreen.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/MarkupActionsBarView.h"
#include "Views/Markup/MarkupEditorLayout.h"
#include "Views/Markup/MarkupEditorModel.h"
#include "Views/Markup/MarkupEditorView.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The content area at a zoom of 0.5 on a screen without a size: 1440 × 900.
const QRect kFallbackScreen(0, 0, 1440, 900);

// The window's focused widget when it takes a text command (a text field has cut(), copy(),
// paste() and selectAll() slots); none for the canvas, the bar's buttons and the palette.
QWidget* textTarget(const QWidget* window, const char* slot)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !window || focus->window() != window) {
        return nullptr;
    }
    return focus->metaObject()->indexOfSlot(slot) >= 0 ? focus : nullptr;
}

QAction* editCommand(QMenu* menu, const QString& title, QKeySequence::StandardKey key)
{
    QAction* action = menu->addAction(title);
    action->setShortcut(key);
    return action;
}

} // namespace

MarkupEditorController& MarkupEditorController::shared()
{
    static MarkupEditorController* instance = new MarkupEditorController;
    return *instance;
}

QSize MarkupEditorController::contentSize(const QSize& imagePixels, double zoom,
                                          const std::optional<QRect>& available)
{
    const QRectF area = QRectF(available.value_or(kFallbackScreen));
    double width = zoom * imagePixels.width() + MarkupEditorLayout::chrome.width();
    width = std::max(std::min(width, 0.9 * area.width()), double(minimumContentSize.width()));
    double height = zoom * imagePixels.height() + MarkupEditorLayout::chrome.height();
    height = std::max(std::min(height, 0.9 * area.height() - MarkupActionsBarView::minimumHeight),
                      double(minimumContentSize.height()));
    return QSize(int(std::round(width)), int(std::round(height)));
}

MarkupEditorController::Opening MarkupEditorController::openingLayout(const QSize& imagePixels,
                                                                      double devicePixelRatio,
                                                                      const std::optional<QRect>& available)
{
    const double realSize = devicePixelRatio > 0 ? 1.0 / devicePixelRatio : 1.0;
    const QSize size = contentSize(imagePixels, realSize, available);
    return {size, MarkupEditorModel::openingZoom(imagePixels, devicePixelRatio, QSizeF(size))};
}

QWidget* MarkupEditorController::currentEditorPanel() const
{
    return editorView();
}

MarkupEditorView* MarkupEditorController::editorView() const
{
    return m_window ? m_window->findChild<MarkupEditorView*>() : nullptr;
}

MarkupActionsBarView* MarkupEditorController::actionsBar() const
{
    return m_window ? m_window->findChild<MarkupActionsBarView*>() : nullptr;
}

bool MarkupEditorController::show(const QImage& image, const std::optional<QUrl>& fileURL,
                                  AppSettings& settings, FileService& fileService,
                                  CloudMappingStore* cloudMappingStore, const std::optional<QString>& cloudId)
{
    // A new capture or file never throws away markup: the capture is saved already, and only its
    // opening waits for (or gives way to) the user's answer about the open editor.
    if (!closeAskingToSave()) {
        DiagnosticLog::info(QStringLiteral(
            "[MarkupEditor] the open editor keeps its unsaved markup; the new image was not opened"));
        return false;
    }
    Analytics::track(QStringLiteral("markup_editor_opened"));

    QPointer<MarkupEditorController> self(this);
    auto model =
        MarkupEditorModel::create(image, fileURL, settings, fileService, cloudId, cloudMappingStore, [self] {
            if (self) {
                self->dismiss();
            }
        });

    // The screen the user is looking at: the one under the pointer.
    QScreen* screen = MainScreen::current();
    const std::optional<QRect> available =
        screen ? std::optional<QRect>(screen->availableGeometry()) : std::nullopt;
    const double pixelRatio = screen ? screen->devicePixelRatio() : 1.0;
    const Opening opening = openingLayout(image.size(), pixelRatio, available);
    const QSize size = opening.contentSize;
    model->setZoomLevel(opening.zoom);

    auto* window = new HostedWindow;
    window->setObjectName(QStringLiteral("MarkupEditorWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromUtf8(windowTitle));
    window->applyDarkAppearance(EditorPalette::chromeBackground());

    auto* content = new QWidget(window);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new MarkupActionsBarView(model, content);
    auto* view = new MarkupEditorView(model, content);
    view->setMinimumSize(minimumContentSize);
    column->addWidget(bar);
    column->addWidget(view, 1);
    window->setCentralWidget(content);

    // The menu bar; Undo and Redo are the actions bar's own, so one shortcut has one meaning.
    QMenuBar* menus = window->menuBar();
    QMenu* application = menus->addMenu(QStringLiteral("Quillshot"));
    QAction* quit = application->addAction(QStringLiteral("Quit Quillshot"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit, &QAction::triggered, this, &MarkupEditorController::quitAskingToSave, Qt::QueuedConnection);
    // Linux windows close on Ctrl+W; not a menu item, so the menus stay the editor's own.
    auto* closeWindow = new QAction(window);
    closeWindow->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
    connect(closeWindow, &QAction::triggered, window, &QWidget::close, Qt::QueuedConnection);
    window->addAction(closeWindow);
    QMenu* edit = menus->addMenu(QStringLiteral("Edit"));
    edit->addAction(bar->undoAction());
    edit->addAction(bar->redoAction());
    edit->addSeparator();
    addEditCommands(edit, window, model);

    const int barHeight = std::max(bar->sizeHint().height(), int(MarkupActionsBarView::minimumHeight));
    window->resize(size.width(), size.height() + barHeight + menus->sizeHint().height());
    if (available) {
        window->move(
            WindowPlacement::centeredIgnoringBounds(window->frameGeometry().size(), *available).topLeft());
    }

    window->mayClose = [self] { return !self || self->mayClose(); };
    // Escape that nothing inside the editor used (no text field, no selection) closes it.
    window->installEventFilter(this);
    connect(window, &HostedWindow::willClose, this, [self] {
        if (self) {
            self->teardown();
        }
    });
    m_window = window;

    if (m_chrome) {
        m_chrome->setActivationPolicy(AppChrome::ActivationPolicy::regular);
    }
    WindowPlacement::bringToFront(window);
    view->canvas()->setFocus(Qt::ActiveWindowFocusReason);
    LaunchTrace::line(QStringLiteral("editor opened: %1x%2 at %3")
                          .arg(image.width())
                          .arg(image.height())
                          .arg(bar->zoomLabel()->text()));
    return true;
}

void MarkupEditorController::addEditCommands(QMenu* edit, QWidget* window,
                                             const std::shared_ptr<MarkupEditorModel>& model)
{
    // In a text field the four commands are the field's own. Outside one, Copy copies the picture
    // as the Copy button does; the canvas has nothing to cut, paste or select all of, so those are
    // not offered there.
    QPointer<QWidget> editor(window);
    std::weak_ptr<MarkupEditorModel> weakModel = model;
    QAction* copy = editCommand(edit, QStringLiteral("Copy"), QKeySequence::Copy);
    connect(copy, &QAction::triggered, window, [editor, weakModel] {
        if (QWidget* field = textTarget(editor, "copy()")) {
            QMetaObject::invokeMethod(field, "copy");
        } else if (const std::shared_ptr<MarkupEditorModel> editing = weakModel.lock()) {
            editing->copyToClipboard();
        }
    });
    struct TextCommand {
        QString title;
        QKeySequence::StandardKey key;
        const char* slot;
        const char* method;
    };
    const TextCommand textCommands[] = {
        {QStringLiteral("Cut"), QKeySequence::Cut, "cut()", "cut"},
        {QStringLiteral("Paste"), QKeySequence::Paste, "paste()", "paste"},
        {QStringLiteral("Select All"), QKeySequence::SelectAll, "selectAll()", "selectAll"},
    };
    QList<std::pair<QAction*, const char*>> fieldOnly;
    for (const TextCommand& command : textCommands) {
        QAction* action = editCommand(edit, command.title, command.key);
        const char* slot = command.slot;
        const char* method = command.method;
        connect(action, &QAction::triggered, window, [editor, slot, method] {
            if (QWidget* field = textTarget(editor, slot)) {
                QMetaObject::invokeMethod(field, method);
            }
        });
        fieldOnly.append({action, slot});
    }
    // Copy sits between Cut and Paste, as in every Edit menu.
    edit->insertAction(fieldOnly.at(1).first, copy);
    // A disabled command's key reaches the focused widget as a plain key press.
    auto offer = [editor, fieldOnly] {
        for (const auto& [action, slot] : fieldOnly) {
            action->setEnabled(textTarget(editor, slot) != nullptr);
        }
    };
    connect(qApp, &QApplication::focusChanged, window, offer);
    connect(edit, &QMenu::aboutToShow, window, offer);
    offer();
}

void MarkupEditorController::dismiss()
{
    if (HostedWindow* window = m_window) {
        // The teardown runs inside close().
        m_closingApproved = true;
        window->close();
        m_closingApproved = false;
    }
    m_window = nullptr;
}

void MarkupEditorController::keepUnsavedMarkup()
{
    if (MarkupEditorView* view = editorView()) {
        view->canvas()->commitActiveText();
        // A copy that could not be written is in the log; what follows goes on all the same, since
        // nobody is there to choose otherwise.
        view->model()->keepUnsavedMarkup();
    }
}

bool MarkupEditorController::hasUnsavedChanges() const
{
    MarkupEditorView* view = editorView();
    return view && (view->model()->hasUnsavedChanges() || view->canvas()->activeTextView());
}

bool MarkupEditorController::closeAskingToSave()
{
    if (!m_window) {
        return true;
    }
    if (!mayClose()) {
        return false;
    }
    dismiss();
    return true;
}

void MarkupEditorController::quitAskingToSave()
{
    // Asked before the quit starts, so a cancelled quit leaves every other window as it was.
    if (closeAskingToSave()) {
        QCoreApplication::quit();
    }
}

bool MarkupEditorController::mayClose()
{
    if (m_closingApproved) {
        return true;
    }
    if (m_asking) {
        return false;
    }
    MarkupEditorView* view = editorView();
    if (!view) {
        return true;
    }
    // Typed text is markup too, so it is written into the document before the question.
    view->canvas()->commitActiveText();
    const std::shared_ptr<MarkupEditorModel> model = view->model();
    if (!model->hasUnsavedChanges()) {
        return true;
    }
    // The question comes from the tray or the session as well: the editor it is about comes first.
    if (QWidget* window = m_window) {
        WindowPlacement::bringToFront(window);
    }
    m_asking = true;
    const bool approved = model->confirmClose();
    m_asking = false;
    return approved;
}

bool MarkupEditorController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            QMetaObject::invokeMethod(m_window, &QWidget::close, Qt::QueuedConnection);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void MarkupEditorController::teardown()
{
    if (m_chrome && !HostedWindow::titledWindowShownBesides(m_window)) {
        m_chrome->setActivationPolicy(AppChrome::ActivationPolicy::accessory);
    }
    m_window = nullptr;
}
