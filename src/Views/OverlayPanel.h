#pragma once

#include <QWidget>

class SelectionOverlayView;

// One screen's overlay: a frameless, opaque window above everything, outside the window
// manager's control (no taskbar entry, no focus stealing, no decoration), holding a selection
// view over its whole area.
class OverlayPanel : public QWidget {
    Q_OBJECT
public:
    explicit OverlayPanel(const QRect& screenGeometry, QWidget* parent = nullptr);

    SelectionOverlayView* view() const { return m_view; }

private:
    SelectionOverlayView* m_view;
};
