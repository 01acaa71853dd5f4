#include "Views/Markup/MarkupEditorController.h"

#include "App/HostedWindow.h"
#include "App/WindowPlacement.h"
#include "Platform/AppChrome.h"
#include "Services/Analytics.h"
#include "Services/DiagnosticLog.h"
#include "Views/MainScreen.h"
#include "Views/Markup/CanvasView.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/Markup/MarkupActionsBarView.h"
#include "Views/Markup/MarkupEditorModel.h"
#include "Views/Markup/MarkupEditorView.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The content area at a zoom of 0.5 on a screen without a size: 1440 × 900.
const QRect kFallbackScreen(0, 0, 1440, 900);

// The Edit menu's text commands go to the focused text field, when it has them.
QAction* textCommand(QMenu* menu, const QString& title, QKeySequence::StandardKey key, const char* slot)
{
    QAction* action = menu->addAction(title);
    action->setShortcut(key);
    QObject::connect(action, &QAction::triggered, action, [slot] {
        if (QWidget* focus = QApplication::focusWidget()) {
            QMetaObject::invokeMethod(focus, slot);
        }
    });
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
    double width = zoom * imagePixels.width() + 156 + 8;
    width = std::max(std::min(width, 0.9 * area.width()), double(minimumContentSize.width()));
    double height = zoom * imagePixels.height() + 80;
    height = std::max(std::min(height, 0.9 * area.height() - MarkupActionsBarView::minimumHeight),
                      double(minimumContentSize.height()));
    return QSize(int(std::round(width)), int(std::round(height)));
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
    const QSize size = contentSize(image.size(), 1.0 / pixelRatio, available);
    model->setZoomLevel(MarkupEditorModel::openingZoom(image.size(), pixelRatio, QSizeF(size)));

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
    textCommand(edit, QStringLiteral("Cut"), QKeySequence::Cut, "cut");
    textCommand(edit, QStringLiteral("Copy"), QKeySequence::Copy, "copy");
    textCommand(edit, QStringLiteral("Paste"), QKeySequence::Paste, "paste");
    textCommand(edit, QStringLiteral("Select All"), QKeySequence::SelectAll, "selectAll");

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
    return true;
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
