#pragma once

#include <QObject>
#include <QRectF>

class AppSettings;
class CaptureService;
class FileService;

// Captures a scrolling area frame by frame and stitches the frames into one tall image.
class ScrollCaptureService : public QObject {
    Q_OBJECT
public:
    ScrollCaptureService(CaptureService& captureService, FileService& fileService, AppSettings& settings,
                         QObject* parent = nullptr);

    CaptureService& captureService;
    FileService& fileService;
    AppSettings& settings;

    // Starts a run on the selected area (global points) of the display.
    void beginCapture(const QRectF& rect, quint32 displayID);
};
