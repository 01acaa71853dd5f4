#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPointF>
#include <QWidget>

// Mouse events with fractional positions, as a real pointer on a scaled screen sends them.
inline void sendMouse(QWidget* widget, QEvent::Type type, const QPointF& position, Qt::MouseButtons buttons) {
    const QPointF global = widget->mapToGlobal(position);
    QMouseEvent event(type, position, position, global,
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Press at from, move to to, release at to.
inline void dragMouse(QWidget* widget, const QPointF& from, const QPointF& to) {
    sendMouse(widget, QEvent::MouseButtonPress, from, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseMove, to, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, to, Qt::NoButton);
}
