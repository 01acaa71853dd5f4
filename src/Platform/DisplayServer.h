#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QScreen;

// The displays of the desktop, their pixels and the windows on them.
//
// Coordinates: "points" are Qt's global logical coordinates; "pixels" are the X root window's.
// Qt keeps a screen's top-left corner in native pixels and divides only its size by the device
// pixel ratio, so a monitor's frame starts where its pixel rectangle starts.
//
// monitors(), grab() and windowsFrontToBack() may be called from any thread; the rest belongs to
// the main thread.
class DisplayServer {
public:
    struct Monitor {
        // Stable while the monitor exists (on X11 the RandR monitor's name atom).
        quint32 id = 0;
        QString name;
        // Global logical points.
        QRectF frame;
        // Root-window pixels.
        QRect pixelGeometry;
        // Pixels per point.
        qreal scale = 1.0;
        bool primary = false;
    };

    // A top-level window of some client, as the user sees it on screen.
    struct Window {
        quint32 id = 0;
        // The owning process, 0 when it did not say.
        qint64 pid = 0;
        // The window with its decorations (title bar, border), in root-window pixels.
        QRect frame;
        QString title;
    };

    virtual ~DisplayServer() = default;

    // Asked afresh on every call. Empty with *error set when the list cannot be read.
    virtual QList<Monitor> monitors(QString* error = nullptr) = 0;

    // The pixels of a root-window rectangle, top row first, without the pointer. The rectangle
    // is clipped to the screen first; a null image with *error set when nothing is left or the
    // server refuses.
    virtual QImage grab(const QRect& pixelRect, QString* error = nullptr) = 0;

    // The windows a user could mean by "the front window", front to back: mapped, not
    // minimised, never docks, panels or the desktop. Empty optional when the list cannot be
    // read.
    virtual std::optional<QList<Window>> windowsFrontToBack() = 0;

    // Makes ready now what the first grab would otherwise set up (on X11 the shared memory the
    // server writes grabs into, its pages not yet in use). Grabs nothing. Any thread; may take
    // some milliseconds.
    virtual void prepareGrabs() {}

    // The monitor a Qt screen shows, none when no monitor matches it.
    virtual std::optional<quint32> monitorIDForScreen(const QScreen& screen) = 0;

    // Sends keyboard and pointer to this process's windows only, until releaseInput(). The
    // window receives what happens outside all of them. False when another client holds a grab.
    virtual bool grabInput(quintptr window) = 0;
    virtual void releaseInput() = 0;

    // The process's display server: the X11 one on an X11 session (an X11 server without
    // displays elsewhere). Tests and tools replace it; returns the previous one. Create it on
    // the main thread.
    static DisplayServer& standard();
    static std::unique_ptr<DisplayServer> setStandard(std::unique_ptr<DisplayServer> server);
};
