#include "Views/OverlayPanel.h"

#include "Views/SelectionOverlayView.h"

#include <QVBoxLayout>

OverlayPanel::OverlayPanel(const QRect& screenGeometry, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::BypassWindowManagerHint | Qt::NoDropShadowWindowHint)
    , m_view(new SelectionOverlayView(this)) {
    // The view paints every pixel, the panel's black included. A palette background would
    // have Qt clear the window first, which made a 4K overlay appear ~0.4 s later here.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(screenGeometry);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);
}
