#pragma once

#include <QKeySequenceEdit>

#include <functional>

class GlobalShortcutRegistrar;

// Records the keys of one named global shortcut. It shows the name's current keys; focused, it
// takes the next chord (modifiers and a key, a shifted digit as its digit) and stores it at once,
// so the new keys work before the window closes. Escape gives up, Backspace or Delete removes the shortcut; a
// key that types (a letter, Tab) counts only with Ctrl, Alt or Super. While it has the focus the app's own
// grabs are given back, so pressing the current keys records them instead of running their action. A chord
// another program holds, or another name already has, is refused with a message and the old keys stay in
// force; keys another program took from the app are shown with the same message.
class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    // Without a registrar only the name's default keys are shown.
    ShortcutRecorder(GlobalShortcutRegistrar* registrar, QString name, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    const QString& name() const { return m_name; }
    // Why the last chord was refused; empty after a stored one.
    const QString& message() const { return m_message; }

    // "Meta+Shift+1 is already in use by another program".
    static QString inUseMessage(const QString& chord);

    // The label of a shortcut name for the refusal text ("Record Region").
    std::function<QString(const QString& name)> labelOf;

Q_SIGNALS:
    void messageChanged(const QString& message);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void takeKeyboard();
    bool setKeyboardGrabbed(bool grabbed);
    void record(const QKeySequence& keys);
    void finish();
    void setMessage(const QString& message);
    void showCurrent();
    // The message says so while another program holds the name's keys.
    void showInUse();

    GlobalShortcutRegistrar* m_registrar;
    QString m_name;
    QString m_message;
    bool m_suspended = false;
    // A chord was stored on its key's press; the recorder lets go when that key is up.
    bool m_finishOnRelease = false;
};
