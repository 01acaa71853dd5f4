#pragma once

#include "Platform/MicrophoneList.h"

#include <QWidget>

class MiddleElidedLabel;
class QButtonGroup;
class QComboBox;
class QLabel;
class QSlider;
class SettingsView;

// The Recording pane: the recordings folder, frame rate, cursor, default audio sources,
// microphone and maximum length. Every control writes its setting at once.
class RecordingSettingsForm : public QWidget {
    Q_OBJECT
public:
    explicit RecordingSettingsForm(SettingsView& view, QWidget* parent = nullptr);
    ~RecordingSettingsForm() override;

    // "30 s", "10 min", "1 min 30 s".
    static QString formatDuration(int seconds);
    // What the slider stores for a position: whole seconds within 30…3600.
    static int maxDurationForSliderValue(double value);

    static constexpr int minimumDuration = 30;
    static constexpr int maximumDuration = 3600;
    static constexpr int durationStep = 30;

    void chooseRecordingFolder();
    // Lists the microphones again, off the main thread; the picker follows when they arrive.
    void refreshMicrophones();

Q_SIGNALS:
    // The picker holds the newest listing.
    void microphonesShown();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSettings();
    void showMicrophones(const QList<MicrophoneList::Microphone>& microphones);

    SettingsView& m_view;
    MiddleElidedLabel* m_savePath = nullptr;
    QButtonGroup* m_frameRate = nullptr;
    QComboBox* m_microphone = nullptr;
    QSlider* m_maxDuration = nullptr;
    QLabel* m_maxDurationLabel = nullptr;
    int m_listing = 0;
};
