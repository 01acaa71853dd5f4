#pragma once

#include <QObject>
#include <QPointer>

class PermissionService;
class RecordingService;

// The floating bar of a running recording (stop, pause, microphone). Until the recording
// pipeline exists it only remembers which recording it stands for, so the commands that show and
// close it keep their order. Main thread only.
class RecordingControlBarController : public QObject {
    Q_OBJECT
public:
    static RecordingControlBarController& shared();

    // Shows the bar for this recording, replacing any bar on screen.
    void show(RecordingService& service, PermissionService& permissionService);
    // Closes the bar; nothing happens when none is shown.
    void dismiss();

    // The recording the bar is shown for; null when it is closed.
    RecordingService* service() const { return m_service; }

private:
    RecordingControlBarController() = default;

    QPointer<RecordingService> m_service;
};
