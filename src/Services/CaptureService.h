#pragma once

#include "Models/CaptureResult.h"

#include <QObject>
#include <QRectF>

#include <qcoro/qcorotask.h>

#include <memory>

class AppSettings;
class DisplayServer;

// Captures an area, a window or a whole display at full pixel resolution.
//
// Rectangles are in global points, top-left origin (Qt's global coordinates). Every operation
// asks the display server afresh, grabs on a worker thread and throws CaptureError; nothing is
// kept between calls, so concurrent captures need no lock.
class CaptureService : public QObject {
    Q_OBJECT
public:
    explicit CaptureService(AppSettings& settings, QObject* parent = nullptr);
    CaptureService(AppSettings& settings, DisplayServer& display, QObject* parent = nullptr);

    AppSettings& settings;

    // The part of display displayID under rect, clipped to the display.
    QCoro::Task<CaptureResult> captureRegion(QRectF rect, quint32 displayID);
    // The pixels come from source when given (a HeldStillDisplay), else from the display.
    QCoro::Task<CaptureResult> captureFullscreen(quint32 displayID,
                                                 std::shared_ptr<DisplayServer> source = nullptr);
    // The front window of another application, with its frame.
    QCoro::Task<CaptureResult> captureWindow(std::shared_ptr<DisplayServer> source = nullptr);
    // captureRegion's image alone (one frame of a scrolling capture).
    QCoro::Task<QImage> captureFrame(QRectF rect, quint32 displayID);

    // The same operations, run on the calling thread.
    static CaptureResult regionNow(DisplayServer& display, const QRectF& rect, quint32 displayID);
    static CaptureResult fullscreenNow(DisplayServer& display, quint32 displayID);
    static CaptureResult windowNow(DisplayServer& display, qint64 ownProcessID);

    // A length in points as whole pixels: rounded half away from zero, at least 1.
    static int pixelLength(qreal points, qreal scale);

private:
    DisplayServer& m_display;
};
