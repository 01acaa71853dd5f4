#pragma once

#include <QPoint>
#include <QWidget>

#include <optional>

// A frameless floating panel that never takes the keyboard focus nor activates the application,
// and that the user drags by any point of it that is not a control. The window manager moves it
// where it can (so it snaps and stays on screen as it does for other windows); elsewhere the
// panel follows the pointer itself.
class DraggablePanel : public QWidget {
    Q_OBJECT
public:
    DraggablePanel();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // Where the pointer holds the panel during a drag the panel moves itself.
    std::optional<QPoint> m_grabOffset;
};
