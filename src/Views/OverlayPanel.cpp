#include "Views/OverlayPanel.h"

#include "Views/SelectionOverlayView.h"

#include <QPalette>
#include <QVBoxLayout>

OverlayPanel::OverlayPanel(const QRect& screenGeometry, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
    , m_view(new SelectionOverlayView(this)) {
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    setGeometry(screenGeometry);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);
}
