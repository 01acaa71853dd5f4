#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QTimer;
#include <QWidget>

// The short "copied" notice: a dark pill with a clipboard symbol and one line of text, centred
// near the bottom of the main screen. It fades in, stays 1.2 s and fades out; clicks pass through
// it and it never takes the keyboard focus. Main thread only.
class ClipboardCopyHUDController : public QObject {
    Q_OBJECT
public:
    struct Timings {
        int fadeInMs = 150;
        int visibleMs = 1200;
        int fadeOutMs = 400;
    };

    static ClipboardCopyHUDController& shared();

    // Replaces any notice on screen at once (no fade). Without a screen nothing is shown.
    void show(const QString& message);

    // The notice on screen, or null.
    QWidget* panel() const { return m_panel; }

    // Tests shorten the timings.
    void setTimings(Timings timings) { m_timings = timings; }

    // Bottom of the pill above the bottom of the screen's available area.
    static constexpr int bottomInset = 80;

private:
    ClipboardCopyHUDController() = default;

    QWidget* buildPanel(const QString& message) const;

    QPointer<QWidget> m_panel;
    QPointer<QTimer> m_dismissTask;
    Timings m_timings;
};
