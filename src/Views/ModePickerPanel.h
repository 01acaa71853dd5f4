#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QScreen;
class QTimer;

// The bar of the six capture modes that the capture shortcut opens. It waits for one key: a
// mode key closes it and runs the mode's callback, Escape or five seconds without a choice
// close it without running anything. The bar never takes the focus from the window the user
// works in; it grabs the keyboard while it is shown instead. Main thread only.
class ModePickerPanel : public QObject {
    Q_OBJECT
public:
    enum class KeyAction { region, scroll, window, fullscreen, recordRegion, recordFullscreen, cancel, none };

    static ModePickerPanel& shared();

    // Set by the caller before each showing; dropped when the bar closes (they may hold a still of
    // the whole screen).
    std::function<void()> onRegion;
    std::function<void()> onScroll;
    std::function<void()> onWindow;
    std::function<void()> onFullscreen;
    std::function<void()> onRecordRegion;
    std::function<void()> onRecordFullscreen;

    // Closes any bar shown and shows a new one on the given screen, else the one under the
    // pointer. activateApp also raises the application.
    void show(bool activateApp, QScreen* on = nullptr);
    // Closes the bar, if any, and drops the commands.
    void dismiss();

    // The action of an X keycode (evdev numbering, so the number row works on every layout;
    // the keypad digits are other keys).
    static KeyAction action(quint16 keycode);
    // A key-down while the bar is shown; true when the bar consumed it.
    bool handleKey(quint16 keycode);

    QWidget* panel() const { return m_panel; }
    bool hasKeyboardGrab() const { return m_keyboardGrabbed; }
    // Five seconds unless a test shortens it.
    void setTimeoutMs(int milliseconds) { m_timeoutMs = milliseconds; }

    static constexpr int barWidth = 760;
    static constexpr int barHeight = 50;
    static constexpr int topInset = 100;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ModePickerPanel() = default;
    void closePanel();
    void releaseCommands();
    void installMonitors();
    void removeMonitors();
    void startTimeout();
    void tryGrabKeyboard(int attemptsLeft);

    QPointer<QWidget> m_panel;
    QPointer<QTimer> m_timeoutTimer;
    bool m_monitorInstalled = false;
    bool m_keyboardGrabbed = false;
    int m_timeoutMs = 5000;
};

// The picker's bar: six numbered modes with dividers and the hint, on a dark rounded plate.
class ModePickerBarView : public QWidget {
    Q_OBJECT
public:
    ModePickerBarView(const QColor& coral, const QColor& bg, const QColor& separator, const QColor& muted,
                      QWidget* parent = nullptr);

    const QColor coral;
    const QColor bg;
    const QColor separator;
    const QColor muted;

protected:
    void paintEvent(QPaintEvent* event) override;
};
