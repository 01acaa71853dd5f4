#include "Services/HotkeyService.h"

#include "Services/RecordingService.h"

#include <QPointer>
#include <QTimer>

HotkeyService::HotkeyService(CaptureService& capture, OverlayService& overlays, ScrollCaptureService& scrollCapture,
                             FileService& files, AppSettings& appSettings, PermissionService& permissions,
                             RecordingService& recording, QObject* parent)
    : QObject(parent)
    , captureService(capture)
    , overlayService(overlays)
    , scrollCaptureService(scrollCapture)
    , fileService(files)
    , settings(appSettings)
    , permissionService(permissions)
    , recordingService(recording)
{
    // The recording service outlives nothing it calls back into: the callbacks hold this
    // service weakly and run on the main thread's next turn.
    QPointer<HotkeyService> self(this);
    recordingService.onCompleted = [self](const RecordingResult& result) {
        QTimer::singleShot(0, self, [self, result] {
            if (self) {
                self->handleRecordingCompleted(result);
            }
        });
    };
    recordingService.onFailed = [self](const RecordingError& error) {
        QTimer::singleShot(0, self, [self, error] {
            if (self) {
                self->handleRecordingFailed(error);
            }
        });
    };
    recordingService.onMicDropped = [] {};
    setupHotkeys();
}

void HotkeyService::setupHotkeys() {}

void HotkeyService::startRegionCapture() {}

void HotkeyService::startScrollCapture() {}

void HotkeyService::startWindowCapture() {}

void HotkeyService::startFullscreenCapture() {}

void HotkeyService::startDelayedCapture(int, CaptureMode) {}

void HotkeyService::recordRegionOrStop() {}

void HotkeyService::recordFullscreenOrStop() {}

bool HotkeyService::isRecording() const
{
    return false;
}

void HotkeyService::handleRecordingCompleted(const RecordingResult&) {}

void HotkeyService::handleRecordingFailed(const RecordingError&) {}
