#pragma once

#include "Platform/ScreenSample.h"

#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <optional>

// A live stream of one monitor, or of a rectangle of it: one sample per frame interval, on a
// capture thread of its own. A sample whose picture did not change since the last one carries no
// image (status idle); the consumer repeats the previous picture.
class ScreenStream {
public:
    struct Configuration {
        // The monitor (DisplayServer::Monitor::id).
        quint32 monitorID = 0;
        // A part of the monitor in its own pixels, origin at its top left; the whole monitor when
        // none. What lies outside the monitor is left out.
        std::optional<QRect> sourceRect;
        bool showsCursor = true;
        int framesPerSecond = 30;
    };

    // Where the pixels come from and what the images measure. Encoders need even sizes: an odd
    // width or height takes one more column or row of the monitor, or, at the monitor's edge,
    // repeats the last one (the grab never reaches past the monitor).
    struct Geometry {
        // Root-window pixels.
        QRect grab;
        // Even; larger than the grab only where it is padded.
        QSize output;
    };

    virtual ~ScreenStream() = default;

    // Set before startCapture; called on the capture thread.
    std::function<void(ScreenSample)> onSample;
    // The stream ended by itself (the display went away, grabs keep failing).
    std::function<void(const QString& reason)> onStoppedWithError;

    // Starts the capture thread. The completion runs once on it: with none when samples are on
    // their way, with the reason when the stream could not start.
    virtual void startCapture(const Configuration& configuration,
                              std::function<void(const std::optional<QString>& error)> completion) = 0;
    // Asks the stream to stop; the completion runs once no sample will follow (at once when the
    // stream does not run).
    virtual void stopCapture(std::function<void()> completion) = 0;
    // The size of every image; known once the start completed.
    virtual QSize outputSize() const = 0;

    // None when the rectangle and the monitor do not meet.
    static std::optional<Geometry> geometry(const QRect& monitorPixels,
                                            const std::optional<QRect>& sourceRect);

    // The X11 stream (MIT-SHM grabs, XDamage, XFixes cursor).
    static std::unique_ptr<ScreenStream> create();
};
