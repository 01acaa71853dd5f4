#pragma once

#include "Views/UncoverDelay.h"

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

// The round badge in the middle of the main screen that counts down the seconds before a
// delayed capture; at zero it closes and runs its completion. It takes neither focus nor input.
// Main thread only.
class CountdownOverlay : public QObject {
    Q_OBJECT
public:
    static CountdownOverlay& shared();

    // Replaces any running countdown. Without a screen the completion runs at once.
    void start(int seconds, std::function<void()> onComplete);
    // Stops without running the completion; safe when nothing runs.
    void cancel();

    QWidget* panel() const { return m_panel; }
    QLabel* label() const { return m_label; }
    int remaining() const { return m_remaining; }
    bool isRunning() const { return m_timer != nullptr; }
    // One second unless a test shortens it.
    void setTickMs(int milliseconds) { m_tickMs = milliseconds; }

    static constexpr int badgeSize = 120;
    // From the badge going to the command running.
    static constexpr int uncoverMs = uncoverDelayMs;

Q_SIGNALS:
    // Each number shown, the first included.
    void numberShown(int number);
    // The countdown ended: at zero, cancelled, or replaced by a new one.
    void stopped();

private:
    CountdownOverlay() = default;
    void tick();
    void fire();
    void pulse();

    QPointer<QWidget> m_panel;
    QPointer<QLabel> m_label;
    QPointer<QTimer> m_timer;
    int m_remaining = 0;
    std::function<void()> m_onComplete;
    int m_tickMs = 1000;
};
