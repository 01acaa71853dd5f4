#pragma once

#include <QColor>
#include <QRegion>
#include <QWidget>

class AudioPillButton;
class ControlBarViewModel;
class QGraphicsOpacityEffect;
class QLabel;
class QPushButton;
class QToolButton;
class VUMeter;

// The content of the recording control bar: a recording dot, the elapsed time, the movie's size
// so far, a switch and a level meter each for system audio and the microphone, Pause/Resume and
// Stop; below it, while the microphone is lost, a banner saying the recording goes on. It redraws
// whenever the model says the recording changed.
class RecordingControlBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int barWidth = 540;
    static constexpr int barHeight = 56;
    // Room below the bar for the banner, which hangs 22 points below the bar's bottom centre.
    static constexpr int bannerDrop = 22;
    static constexpr int bannerStripHeight = 24;

    explicit RecordingControlBarView(ControlBarViewModel& model, QWidget* parent = nullptr);

    static QColor accent();
    static QColor chrome();
    static QColor mutedText();

    // "mm:ss" below an hour, then "hh:mm:ss"; parts of a second do not count.
    static QString formattedElapsed(double seconds);
    // "~" and the file size so far; "~0 KB" before anything is written.
    static QString formattedBytes(qint64 bytes);

    // The bar, and the banner strip below it while a banner shows.
    QSize sizeHint() const override;
    // What of the window is drawn: the rounded bar and the banner's capsule. Outside it the
    // window lets the pointer and the screen through, with or without a compositor.
    QRegion shape() const;

    QString elapsedText() const;
    QString bytesText() const;
    double dotOpacity() const;
    AudioPillButton* systemAudioPill() const { return m_systemAudioPill; }
    AudioPillButton* micPill() const { return m_micPill; }
    VUMeter* systemAudioMeter() const { return m_systemAudioMeter; }
    VUMeter* micMeter() const { return m_micMeter; }
    QToolButton* pauseButton() const { return m_pauseButton; }
    QToolButton* stopButton() const { return m_stopButton; }
    // The banner on show: the lost microphone's notice or the settings button; null for none.
    QWidget* banner() const;
    // The symbol the Pause/Resume button shows: "pause.fill" or "play.fill".
    QString pauseSymbol() const { return m_pauseSymbol; }

Q_SIGNALS:
    // The banner came or went, and with it the window's size and shape.
    void shapeChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void placeBanner(QWidget* banner);

    ControlBarViewModel& m_model;
    QLabel* m_dot = nullptr;
    QGraphicsOpacityEffect* m_dotOpacity = nullptr;
    QLabel* m_elapsed = nullptr;
    QLabel* m_bytes = nullptr;
    AudioPillButton* m_systemAudioPill = nullptr;
    VUMeter* m_systemAudioMeter = nullptr;
    AudioPillButton* m_micPill = nullptr;
    VUMeter* m_micMeter = nullptr;
    QToolButton* m_pauseButton = nullptr;
    QToolButton* m_stopButton = nullptr;
    QLabel* m_micLostBanner = nullptr;
    QPushButton* m_micDeniedBanner = nullptr;
    QString m_pauseSymbol;
};
