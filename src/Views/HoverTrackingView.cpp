#include "Views/HoverTrackingView.h"

#include <QEvent>
#include <QWidget>

HoverTrackingView::HoverTrackingView(QWidget* window)
    : QObject(window)
{
    window->installEventFilter(this);
}

bool HoverTrackingView::eventFilter(QObject* watched, QEvent* event)
{
    // Qt tells a window of the pointer's leaving only when it leaves the window and every child
    // of it, so moving onto a control is no leaving.
    if (event->type() == QEvent::Enter && onMouseEntered) {
        onMouseEntered();
    } else if (event->type() == QEvent::Leave && onMouseExited) {
        onMouseExited();
    }
    return QObject::eventFilter(watched, event);
}
