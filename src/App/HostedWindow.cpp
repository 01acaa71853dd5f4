#include "App/HostedWindow.h"

#include <QCloseEvent>
#include <QPalette>

void HostedWindow::applyDarkAppearance(const QColor& background) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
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
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        Q_EMIT willClose();
    }
}
