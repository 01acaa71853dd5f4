#pragma once

#include <QObject>

class AppSettings;
class CaptureService;
class FileService;
class OverlayService;
class PermissionService;
class RecordingService;
class ScrollCaptureService;
struct RecordingResult;
class RecordingError;

// The capture and recording commands behind the global shortcuts, the mode picker and the
// menu.
class HotkeyService : public QObject {
    Q_OBJECT
public:
    HotkeyService(CaptureService& captureService, OverlayService& overlayService,
                  ScrollCaptureService& scrollCaptureService, FileService& fileService, AppSettings& settings,
                  PermissionService& permissionService, RecordingService& recordingService,
                  QObject* parent = nullptr);

    CaptureService& captureService;
    OverlayService& overlayService;
    ScrollCaptureService& scrollCaptureService;
    FileService& fileService;
    AppSettings& settings;
    PermissionService& permissionService;
    RecordingService& recordingService;

    // Registers the key-up actions of the three global shortcuts.
    void setupHotkeys();

    void handleRecordingCompleted(const RecordingResult& result);
    void handleRecordingFailed(const RecordingError& error);
};
