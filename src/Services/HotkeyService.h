#pragma once

#include "Models/CaptureMode.h"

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
    // True while a recording runs or is paused.
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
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

    // The commands return at once; the work after the user's selection or the grab runs later
    // on the main thread. Virtual so the menu's tests can watch which command an item runs.
    virtual void startRegionCapture();
    virtual void startScrollCapture();
    virtual void startWindowCapture();
    virtual void startFullscreenCapture();
    virtual void startDelayedCapture(int seconds, CaptureMode mode);

    // Toggles: stop the running recording, or start a new one after the permission gate.
    virtual void recordRegionOrStop();
    virtual void recordFullscreenOrStop();
    virtual bool isRecording() const;

    void handleRecordingCompleted(const RecordingResult& result);
    void handleRecordingFailed(const RecordingError& error);

Q_SIGNALS:
    void isRecordingChanged();
};
