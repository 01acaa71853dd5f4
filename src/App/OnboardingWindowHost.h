#pragma once

#include "Onboarding/LoginFirstStep.h"

#include <QObject>
#include <QPointer>
#include <QSize>

#include <functional>

class AppChrome;
class HostedWindow;
class LoginFirstFlowModel;
class LoginFirstFlowView;
class QMenuBar;
class QScreen;
class QWidget;

// Hosts the first-launch flow in its own window: builds it at a step, brings it forward, moves
// it to another step, and tidies up after it closes. While it is open the app is a regular
// application. Main thread only.
class OnboardingWindowHost : public QObject {
    Q_OBJECT
public:
    explicit OnboardingWindowHost(AppChrome& chrome, QObject* parent = nullptr);
    ~OnboardingWindowHost() override;

    // Called once when the flow finishes.
    std::function<void()> onComplete;

    // Shows the window at the step: the open window is brought forward (and moved to the step
    // when it shows another); otherwise a new window is built. Does nothing unless the settings,
    // permission, session and account-bridge services exist.
    void present(LoginFirstStep step);
    // Raises and focuses the open window, leaving the activation policy as it is.
    void bringForward();
    void close();

    HostedWindow* window() const { return m_window; }
    LoginFirstFlowModel* flowModel() const { return m_flowModel; }
    LoginFirstFlowView* flowView() const;
    // Minimized counts as visible: it is brought back rather than replaced.
    bool isWindowVisible() const;

    // Retitles the window for the step and, when its size no longer fits, re-centres it.
    static void resizeFlowWindow(QWidget* window, LoginFirstStep step);
    // The content size of every step: LoginWindowSizing's size for the screen, else 520 by 640.
    static QSize windowSize(LoginFirstStep step, const QScreen* screen);
    static QSize minimumWindowSize(LoginFirstStep step, const QScreen* screen);
    static QString windowTitle(LoginFirstStep step);
    // "Quillshot" with Quit; "Edit" with Cut, Copy, Paste and Select All.
    static QMenuBar* buildOnboardingMainMenu(QWidget* parent);

Q_SIGNALS:
    // After the close of the window has been dealt with.
    void closed();

private:
    void build(LoginFirstStep step);
    void windowWillClose(HostedWindow* window);

    AppChrome& m_chrome;
    QPointer<HostedWindow> m_window;
    QPointer<LoginFirstFlowModel> m_flowModel;
    QMetaObject::Connection m_windowCloseObserver;
};
