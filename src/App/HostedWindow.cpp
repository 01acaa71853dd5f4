/*
 * Gives hosted windows the shared dark palette, lets the mayClose hook veto any close, announces
 * accepted closes through willClose, and reports whether another titled top-level window is
 * visible.
 */
#include "App/HostedWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPalette>

void HostedWindow::applyDarkAppearance(const QColor& background) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    // Surfaces are lightened from the background: Base by 130, AlternateBase by 115 and Button by
    // 140; one light colour serves every text role.
    palette.setColor(QPalette::Base, background.lighter(130));
    palette.setColor(QPalette::AlternateBase, background.lighter(115));
    palette.setColor(QPalette::Button, background.lighter(140));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, QColor(235, 235, 240));
    }
    setPalette(palette);
    setAutoFillBackground(true);
}

void HostedWindow::closeEvent(QCloseEvent* event) {
    // An unset hook allows the close. A veto ignores the event before QMainWindow sees it, so
    // willClose is not emitted.
    if (mayClose && !mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    // Emitted only when the event is still accepted after the base handler.
    if (event->isAccepted()) {
        Q_EMIT willClose();
    }
}

bool HostedWindow::titledWindowShownBesides(const QWidget* window)
{
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible()) {
            continue;
        }
        const Qt::WindowType type = other->windowType();
        // Only plain windows and dialogs with a frame count; frameless ones, hidden ones and the
        // given window are skipped.
        if ((type == Qt::Window || type == Qt::Dialog) &&
            !other->windowFlags().testFlag(Qt::FramelessWindowHint)) {
            return true;
        }
    }
    return false;
}
