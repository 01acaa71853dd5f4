#pragma once

#include <QObject>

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
};
