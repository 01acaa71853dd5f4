#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Tells when the pointer comes over a window and when it leaves it, wherever over the window it
// is, controls included. It only watches: clicks and drags reach the window as before.
class HoverTrackingView : public QObject {
    Q_OBJECT
public:
    // Watches the window for as long as both exist.
    explicit HoverTrackingView(QWidget* window);

    std::function<void()> onMouseEntered;
    std::function<void()> onMouseExited;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
