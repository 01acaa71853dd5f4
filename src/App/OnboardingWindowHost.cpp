/*
 * Keeps at most one onboarding window, which hosts the login-first flow view and its model, and
 * deals with its opening, raising and closing. present either raises the visible window or builds
 * a new one, which replaces any hidden one. The view's callbacks reach the host and the window
 * through guarded pointers, so they do nothing once either is gone. A window's close is handled
 * one event-loop turn later: any pending sign-in is cancelled, the references are cleared, the app
 * becomes an accessory again and closed is emitted. Static helpers supply every step's size, title
 * and menu bar.
 */
#include "App/OnboardingWindowHost.h"

#include "App/AppDelegate.h"
#include "App/HostedWindow.h"
#include "App/WindowPlacement.h"
#include "Onboarding/LoginFirstFlowModel.h"
#include "Onboarding/LoginFirstFlowView.h"
#include "Onboarding/LoginWindowSizing.h"
#include "Platform/AppChrome.h"
#include "Services/AccountSessionService.h"
#include "Services/Analytics.h"
#include "Services/HotkeyService.h"
#include "Services/VeldaneAccountBridge.h"
#include "Views/MainScreen.h"
#include "Views/Markup/EditorPalette.h"

#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace {

// The window's frame for a content size: the menu bar and the window manager's decoration come
// on top of the flow's own area.
QSize frameSizeFor(const QWidget* window, const QSize& contentSize) {
    // The client is the larger of the size hint and the content size in each dimension, so a menu
    // bar above the content is counted. For example, a hint of 520x660 against content of 520x640
    // keeps 520x660.
    const QSize client = window->sizeHint().expandedTo(contentSize);
    // Margins are the gaps between the frame and the client area. For example, a frame top of 100
    // and a client top of 130 give a top margin of 30, which grows 520x660 to 520x690.
    const QMargins decoration(window->geometry().left() - window->frameGeometry().left(),
                              window->geometry().top() - window->frameGeometry().top(),
                              window->frameGeometry().right() - window->geometry().right(),
                              window->frameGeometry().bottom() - window->geometry().bottom());
    return client.grownBy(decoration);
}

void fixContentSize(QWidget* window, const QSize& size) {
    // Acts only on a HostedWindow that has a central widget; any other widget is left untouched.
    // The fixed layout constraint makes the window follow its content, and adjustSize applies that
    // at once.
    if (auto* main = qobject_cast<HostedWindow*>(window); main && main->centralWidget()) {
        main->centralWidget()->setFixedSize(size);
        main->layout()->setSizeConstraint(QLayout::SetFixedSize);
        main->adjustSize();
    }
}

} // namespace

// The chrome is held by reference and must outlive the host.
OnboardingWindowHost::OnboardingWindowHost(AppChrome& chrome, QObject* parent)
    : QObject(parent)
    , m_chrome(chrome) {}

OnboardingWindowHost::~OnboardingWindowHost() {
    // The close observer is cut first, so it cannot call back into a host that is being destroyed.
    disconnect(m_windowCloseObserver);
    delete m_window.data();
}

LoginFirstFlowView* OnboardingWindowHost::flowView() const {
    // Null when there is no window or its central widget is not a flow view.
    return m_window ? qobject_cast<LoginFirstFlowView*>(m_window->centralWidget()) : nullptr;
}

bool OnboardingWindowHost::isWindowVisible() const {
    return m_window && m_window->isVisible();
}

void OnboardingWindowHost::present(LoginFirstStep step) {
    // The hotkey service is optional: without it the view gets no shortcut registrar.
    if (!AppDelegate::sharedSettings || !AppDelegate::sharedPermissionService ||
        !AppDelegate::sharedAccountSessionService || !AppDelegate::sharedVeldaneAccountBridge) {
        return;
    }
    if (isWindowVisible()) {
        m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
        WindowPlacement::bringToFront(m_window);
        // The model moves only when the step differs, so presenting the current step again leaves
        // the flow where it is.
        if (m_flowModel && m_flowModel->step() != step) {
            m_flowModel->go(step);
        }
        return;
    }
    // Reached when there is no window or only a hidden one.
    build(step);
}

void OnboardingWindowHost::build(LoginFirstStep step) {
    // A window that exists but is hidden (its close still being dealt with) is replaced; its
    // close handling must leave the new one alone.
    if (m_window) {
        // Without this, the old window's close would still be handled against this host.
        disconnect(m_windowCloseObserver);
        m_window->deleteLater();
    }

    QScreen* screen = MainScreen::current();
    // screen may be null; the size is still asked of LoginWindowSizing.
    const QSize contentSize = windowSize(step, screen);
    auto* window = new HostedWindow;
    // Closing only hides the window; it is deleted in the deferred close handling, so m_window
    // stays valid until then.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowTitle(windowTitle(step));
    window->applyDarkAppearance(EditorPalette::chromeBackground());
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);

    // The model is the window's child and is deleted with it.
    auto* model = new LoginFirstFlowModel(step, window);
    // The callbacks below check these pointers, so a call that comes after the host or the window
    // is gone does nothing.
    QPointer<OnboardingWindowHost> self(this);
    QPointer<HostedWindow> weakWindow(window);
    auto* view =
        new LoginFirstFlowView(*model,
                               {
                                   .settings = AppDelegate::sharedSettings,
                                   .permissionService = AppDelegate::sharedPermissionService,
                                   .accountSessionService = AppDelegate::sharedAccountSessionService,
                                   .veldaneAccountBridge = AppDelegate::sharedVeldaneAccountBridge,
                                   .shortcuts = AppDelegate::sharedHotkeyService
                                                    ? &AppDelegate::sharedHotkeyService->shortcutRegistrar()
                                                    : nullptr,
                               },
                               {
                                   .onComplete =
                                       [self] {
                                           if (self && self->onComplete) {
                                               self->onComplete();
                                           }
                                       },
                                   .resizeHostWindow =
                                       [weakWindow](LoginFirstStep newStep) {
                                           if (weakWindow) {
                                               resizeFlowWindow(weakWindow, newStep);
                                           }
                                       },
                                   .hostWindow = [weakWindow]() -> QWidget* { return weakWindow.data(); },
                               });
    window->setCentralWidget(view);
    window->setMenuBar(buildOnboardingMainMenu(window));
    fixContentSize(window, contentSize);
    // The native window knows its decoration margins; placing without them would be off centre.
    window->winId();
    // Without a screen the window keeps its default position.
    if (screen) {
        window->move(
            WindowPlacement::centeredFrame(frameSizeFor(window, contentSize), screen->availableGeometry())
                .topLeft());
    }

    m_window = window;
    m_flowModel = model;
    m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::regular);
    WindowPlacement::bringToFront(window);
    // The flow hears of the close first, so nothing it still has running acts on a closed window.
    connect(window, &HostedWindow::willClose, view, &LoginFirstFlowView::hostWindowDidClose);
    m_windowCloseObserver =
        connect(window, &HostedWindow::willClose, this, [this, window] { windowWillClose(window); });
    // Tracked on every build, including one that replaces a hidden window.
    Analytics::track(QStringLiteral("onboarding_started"));
}

void OnboardingWindowHost::bringForward() {
    if (m_window) {
        WindowPlacement::bringToFront(m_window);
    }
}

void OnboardingWindowHost::close() {
    if (m_window) {
        // The references are cleared later, by windowWillClose's deferred step, not here.
        m_window->close();
    }
}

void OnboardingWindowHost::windowWillClose(HostedWindow* window) {
    // Dealt with on the next turn, once the closing window is gone from the screen.
    QPointer<OnboardingWindowHost> self(this);
    QPointer<HostedWindow> closing(window);
    // Because this host is the timer's context, the timer does not fire once the host is
    // destroyed.
    QTimer::singleShot(0, this, [self, closing] {
        // This runs before the checks below, so the sign-in is cancelled even when a newer window
        // has already replaced the closed one.
        if (auto* session = AppDelegate::sharedAccountSessionService) {
            session->cancelPendingSignIn();
        }
        if (!self) {
            return;
        }
        // A newer window took its place meanwhile: the policy and the references are its own.
        if (self->m_window != closing) {
            return;
        }
        self->m_chrome.setActivationPolicy(AppChrome::ActivationPolicy::accessory);
        disconnect(self->m_windowCloseObserver);
        self->m_window = nullptr;
        self->m_flowModel = nullptr;
        // The closing window may already have been deleted, for example by a rebuild's
        // deleteLater.
        if (closing) {
            closing->deleteLater();
        }
        Q_EMIT self->closed();
    });
}

void OnboardingWindowHost::resizeFlowWindow(QWidget* window, LoginFirstStep step) {
    // A window that is not yet on a screen is sized for the primary screen.
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    const QSize size = windowSize(step, screen);
    // The title changes even when the size does not.
    window->setWindowTitle(windowTitle(step));
    auto* main = qobject_cast<HostedWindow*>(window);
    QWidget* content = main && main->centralWidget() ? main->centralWidget() : window;
    const QSize current = content->size();
    // The sizes are integers, so this is plain equality. For example, content of 520x640 against a
    // wanted 520x640 returns without moving the window.
    if (std::abs(current.width() - size.width()) < 1 && std::abs(current.height() - size.height()) < 1) {
        return;
    }
    // With no screen at all, the window is neither resized nor moved.
    if (!screen) {
        return;
    }
    fixContentSize(window, size);
    window->move(
        WindowPlacement::centeredFrame(frameSizeFor(window, size), screen->availableGeometry()).topLeft());
}

QSize OnboardingWindowHost::windowSize(LoginFirstStep, const QScreen* screen) {
    // The step is ignored, so every step has the same size.
    return LoginWindowSizing::preferredWindowSize(screen);
}

QSize OnboardingWindowHost::minimumWindowSize(LoginFirstStep step, const QScreen* screen) {
    // The minimum equals the preferred size.
    return windowSize(step, screen);
}

QString OnboardingWindowHost::windowTitle(LoginFirstStep step) {
    switch (step) {
    case LoginFirstStep::signIn:
        return QStringLiteral("Sign in to Quillshot");
    case LoginFirstStep::consentConfirm:
        return QStringLiteral("Finish creating your account");
    case LoginFirstStep::permissions:
        return QStringLiteral("Set up Quillshot");
    case LoginFirstStep::demo:
        return QStringLiteral("Try Quillshot");
    }
    // Reached only for a value outside the enum; the title is then empty.
    return {};
}

QMenuBar* OnboardingWindowHost::buildOnboardingMainMenu(QWidget* parent) {
    auto* bar = new QMenuBar(parent);
    QMenu* app = bar->addMenu(QStringLiteral("Quillshot"));
    QAction* quit = app->addAction(QStringLiteral("Quit Quillshot"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);

    // The edit commands go to whichever text field has the focus.
    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    // Each command's slot name is looked up on the focused widget when the action fires.
    const struct {
        const char* title;
        QKeySequence::StandardKey key;
        const char* slot;
    } commands[] = {
        {"Cut", QKeySequence::Cut, "cut"},
        {"Copy", QKeySequence::Copy, "copy"},
        {"Paste", QKeySequence::Paste, "paste"},
        {"Select All", QKeySequence::SelectAll, "selectAll"},
    };
    for (const auto& command : commands) {
        QAction* action = edit->addAction(QLatin1String(command.title));
        action->setShortcut(command.key);
        // The name is copied into the lambda, so it lives on after the loop ends.
        const QByteArray slot = command.slot;
        QObject::connect(action, &QAction::triggered, action, [slot] {
            QWidget* focus = QApplication::focusWidget();
            // The focused widget gets the command only if it has a matching no-argument method, as
            // Qt's line and text edits have for all four; otherwise the action does nothing.
            if (focus && focus->metaObject()->indexOfMethod(slot + "()") >= 0) {
                QMetaObject::invokeMethod(focus, slot.constData());
            }
        });
    }
    // The bar is owned by parent.
    return bar;
}
