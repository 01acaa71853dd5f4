#pragma once

#include <QMainWindow>

#include <functional>

// A top-level window the app hosts (onboarding, settings) that says when it is about to close.
// Closing hides it; its host decides whether to keep or discard it.
class HostedWindow : public QMainWindow {
    Q_OBJECT
public:
    using QMainWindow::QMainWindow;

    // Dark colours with the given window background, as the app's own windows use.
    void applyDarkAppearance(const QColor& background);

    // Whether a window with a title bar other than this one is visible: the app stays a regular
    // application while one is.
    static bool titledWindowShownBesides(const QWidget* window);

    // Asked before every close (the title bar, the desktop, the app's quit); false keeps the window
    // open and, during a quit, the app running.
    std::function<bool()> mayClose;

Q_SIGNALS:
    void willClose();

protected:
    void closeEvent(QCloseEvent* event) override;
};
