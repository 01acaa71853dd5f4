/*
 * Drives the one countdown badge. start builds a click-through, non-activating window centred on
 * the main screen, plus a repeating timer whose ticks lower the number, pulse the badge and
 * announce the new number. At zero the badge is torn down and the completion runs after a short
 * delay; cancel tears down the same state without running anything. Null guarded pointers mark the
 * countdown as idle.
 */
#include "Views/CountdownOverlay.h"

#include "Views/MainScreen.h"

#include <QApplication>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSequentialAnimationGroup>

CountdownOverlay& CountdownOverlay::shared()
{
    // Made once on the heap and never deleted, so the instance outlives every caller.
    static CountdownOverlay* overlay = new CountdownOverlay();
    return *overlay;
}

void CountdownOverlay::start(int seconds, std::function<void()> onComplete)
{
    // A countdown already running ends here, emitting stopped and dropping its completion.
    cancel();
    m_remaining = seconds;
    m_onComplete = std::move(onComplete);
    QScreen* screen = MainScreen::current();
    if (!screen) {
        // The cancel above has already cleared everything, so no stopped signal comes from this
        // path, and the completion still waits uncoverMs.
        fire();
        return;
    }
    const QRect frame = screen->geometry();
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                           Qt::WindowTransparentForInput);
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowTitle(QStringLiteral("Quillshot Countdown"));
    // On a 1920×1080 screen at the origin the 120 px badge's top-left lands at (900, 480).
    panel->setGeometry(frame.x() + frame.width() / 2 - badgeSize / 2,
                       frame.y() + frame.height() / 2 - badgeSize / 2, badgeSize, badgeSize);
    auto* badge = new QLabel(panel);
    badge->setGeometry(0, 0, badgeSize, badgeSize);
    badge->setAlignment(Qt::AlignCenter);
    QFont font = QApplication::font();
    font.setPointSize(56);
    font.setBold(true);
    badge->setFont(font);
    // A radius of half the side, 60 px, turns the square label into a circle.
    badge->setStyleSheet(QStringLiteral("QLabel { background-color: rgba(0, 0, 0, 178); color: white;"
                                        " border-radius: %1px; }")
                             .arg(badgeSize / 2));
    badge->setText(QString::number(m_remaining));
    m_label = badge;
    m_panel = panel;
    panel->show();
    panel->raise();

    // Qt timers also fire while a menu or a modal dialog runs its own loop.
    auto* timer = new QTimer(this);
    timer->setInterval(m_tickMs);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &CountdownOverlay::tick);
    m_timer = timer;
    timer->start();
    Q_EMIT numberShown(m_remaining);
}

void CountdownOverlay::cancel()
{
    const bool wasRunning = m_timer != nullptr || m_panel != nullptr;
    if (m_timer) {
        m_timer->stop();
        // deleteLater rather than delete, because cancel can run from tick inside this timer's own
        // timeout.
        m_timer->deleteLater();
    }
    m_timer = nullptr;
    if (m_panel) {
        m_panel->hide();
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    m_label = nullptr;
    m_onComplete = nullptr;
    if (wasRunning) {
        Q_EMIT stopped();
    }
}

void CountdownOverlay::tick()
{
    // start(3) shows 3, the ticks show 2 and 1, and the third tick reaches 0 and fires; a start
    // with 0 or less fires on the first tick.
    m_remaining -= 1;
    if (m_remaining <= 0) {
        fire();
        return;
    }
    if (m_label) {
        m_label->setText(QString::number(m_remaining));
    }
    pulse();
    Q_EMIT numberShown(m_remaining);
}

void CountdownOverlay::fire()
{
    // Taken out before cancel, which clears m_onComplete.
    std::function<void()> completion = std::move(m_onComplete);
    // The badge is gone before the delayed command looks at the screen. It bypasses the window
    // manager, so its going uncovers the windows below at once, and they need a moment to paint
    // what it hid: a grab at once would show a hole there.
    cancel();
    if (completion) {
        QTimer::singleShot(uncoverMs, this, std::move(completion));
    }
}

void CountdownOverlay::pulse()
{
    if (!m_panel) {
        return;
    }
    // Parented to the panel, so the animation goes with it. It is a 100 ms dip to half opacity and
    // a 150 ms return, 250 ms in all, well inside a one-second tick.
    auto* group = new QSequentialAnimationGroup(m_panel);
    auto* down = new QPropertyAnimation(m_panel, "windowOpacity", group);
    down->setDuration(100);
    down->setEndValue(0.5);
    auto* up = new QPropertyAnimation(m_panel, "windowOpacity", group);
    up->setDuration(150);
    up->setEndValue(1.0);
    group->addAnimation(down);
    group->addAnimation(up);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}
