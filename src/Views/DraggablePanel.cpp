/*
 * Implements the drag. A left press asks the window system to move the window. Only when that is
 * refused does the panel keep a grab offset and move itself on each mouse move until the left
 * button is released.
 */
#include "Views/DraggablePanel.h"

#include <QMouseEvent>
#include <QWindow>

DraggablePanel::DraggablePanel()
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus)
{
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void DraggablePanel::mousePressEvent(QMouseEvent* event)
{
    // Presses on the controls never get here: they take their own.
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (windowHandle() && windowHandle()->startSystemMove()) {
        return;
    }
    // A press at (500, 300) on a panel at (450, 280) gives (50, 20); a move to (600, 400) then
    // puts the panel at (550, 380).
    m_grabOffset = event->globalPosition().toPoint() - pos();
}

void DraggablePanel::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_grabOffset) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    move(event->globalPosition().toPoint() - *m_grabOffset);
    event->accept();
}

void DraggablePanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_grabOffset || event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_grabOffset.reset();
    event->accept();
}
