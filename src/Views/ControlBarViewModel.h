#pragma once

#include <QObject>
#include <QPointer>

class PermissionService;
class RecordingService;

// What the recording control bar shows and does, read from the recording it stands for at the
// moment of use. changed() tells the bar to read again whenever the recording publishes new
// figures. Main thread only.
class ControlBarViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool micDeniedBanner READ micDeniedBanner WRITE setMicDeniedBanner NOTIFY micDeniedBannerChanged)
public:
    ControlBarViewModel(RecordingService& service, PermissionService& permissionService,
                        QObject* parent = nullptr);

    // Null once the service is gone; every figure then reads as nothing recorded.
    RecordingService* service() const;

    // Nothing raises it yet: the bar offers the microphone settings while it is set and the
    // microphone has not been lost.
    bool micDeniedBanner() const { return m_micDeniedBanner; }
    void setMicDeniedBanner(bool shown);

    bool micOn() const;
    bool systemAudioOn() const;
    bool paused() const;
    double elapsed() const;
    qint64 bytes() const;
    float micLevel() const;
    float systemAudioLevel() const;
    bool micDropped() const;

    // Mutes a live microphone; unmutes one only while a recording runs.
    void toggleMic();
    void toggleSystemAudio();
    void togglePause();
    // Asks the recording to end on the next turn; the commands close the bar once it has.
    void stop();
    void openMicSettings();

Q_SIGNALS:
    void changed();
    void micDeniedBannerChanged();

private:
    QPointer<RecordingService> m_service;
    QPointer<PermissionService> m_permissionService;
    bool m_micDeniedBanner = false;
};
