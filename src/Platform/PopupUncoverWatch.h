#pragma once

#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// Tells when the windows a popup menu covered have painted themselves again after it went from
// the screen. Without a compositor nothing keeps what a popup hides: as it goes, the programs
// below get to paint that part again, each in its own time, and a grab taken before they did
// shows a hole, or the popup itself. A command chosen in a menu that looks at the screen waits
// for this. Main thread only.
class PopupUncoverWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts watching a popup window (its native id) that is about to show: once it is on the
    // screen, what lies under it is noted; its going is what afterUncovered waits for. Replaces
    // the popup watched before.
    virtual void watch(quintptr popupWindow) = 0;

    // How a wait ended.
    enum class Outcome {
        // Every window that paints itself has painted what the popup had covered.
        repainted,
        // The limit came first: some window has not painted (yet).
        limitReached,
    };
    // Runs `then` on the main thread once the watched popup has gone and the windows it uncovered
    // have painted there again, or after `limit` when some never do. False, with `then` dropped,
    // when there is no popup to wait for (none watched, it closed without a command, or the
    // display can't tell): the caller decides how long to wait then.
    virtual bool afterUncovered(std::chrono::milliseconds limit, std::function<void(Outcome)> then) = 0;

    // The X11 watch when the app runs on X11; one that can never tell otherwise.
    static std::unique_ptr<PopupUncoverWatch> create();
};
