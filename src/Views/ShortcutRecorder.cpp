#include "Views/ShortcutRecorder.h"

#include "Models/GlobalShortcut.h"
#include "Platform/GlobalShortcutRegistrar.h"

#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

namespace {

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_unknown:
    case 0:
        return true;
    default:
        return false;
    }
}

// Keys that may stand alone: they type nothing, so grabbing them system-wide takes nothing from
// other programs. Every other key needs Ctrl, Alt or Super.
bool standsAlone(int key)
{
    return (key >= Qt::Key_F1 && key <= Qt::Key_F35) || key == Qt::Key_Print || key == Qt::Key_Pause;
}

// The digit under a shifted digit-row symbol of the US layout, for when the keyboard's own
// layout can't be asked; other keys stay as they are.
int shiftedDigit(int key)
{
    const QString symbols = QStringLiteral(")!@#$%^&*(");
    const qsizetype digit = key < 0x80 ? symbols.indexOf(QChar(key)) : -1;
    return digit < 0 ? key : int(Qt::Key_0 + digit);
}

} // namespace

ShortcutRecorder::ShortcutRecorder(GlobalShortcutRegistrar* registrar, QString name, QWidget* parent)
    : QKeySequenceEdit(parent)
    , m_registrar(registrar)
    , m_name(std::move(name))
{
    setObjectName(m_name);
    setEnabled(m_registrar != nullptr);
    showCurrent();
    if (m_registrar) {
        connect(m_registrar, &GlobalShortcutRegistrar::shortcutChanged, this, [this](const QString& changed) {
            if (changed == m_name) {
                showCurrent();
            }
        });
        connect(m_registrar, &GlobalShortcutRegistrar::inUseChanged, this, [this](const QString& changed) {
            if (changed == m_name) {
                showInUse();
            }
        });
        showInUse();
    }
}

QString ShortcutRecorder::inUseMessage(const QString& chord)
{
    return QStringLiteral("%1 is already in use by another program").arg(chord);
}

void ShortcutRecorder::showInUse()
{
    const QString held = inUseMessage(m_registrar->displayText(m_name));
    if (m_registrar->isInUse(m_name)) {
        setMessage(held);
    } else if (m_message == held) {
        setMessage(QString());
    }
}

ShortcutRecorder::~ShortcutRecorder()
{
    if (m_suspended && m_registrar) {
        setKeyboardGrabbed(false);
        m_registrar->resumeGrabs();
    }
}

void ShortcutRecorder::showCurrent()
{
    setKeySequence(m_registrar ? m_registrar->shortcut(m_name) : GlobalShortcut::defaultKeysOf(m_name));
}

void ShortcutRecorder::focusInEvent(QFocusEvent* event)
{
    QKeySequenceEdit::focusInEvent(event);
    if (m_registrar && !m_suspended) {
        m_suspended = true;
        m_registrar->suspendGrabs();
        takeKeyboard();
    }
}

void ShortcutRecorder::focusOutEvent(QFocusEvent* event)
{
    QKeySequenceEdit::focusOutEvent(event);
    m_finishOnRelease = false;
    if (m_suspended) {
        m_suspended = false;
        setKeyboardGrabbed(false);
        m_registrar->resumeGrabs();
    }
    showCurrent();
}

void ShortcutRecorder::takeKeyboard()
{
    // Keys another program grabbed would go to that program; while the keyboard is ours they come
    // here, so the user learns they are taken. A closing menu or picker may still hold it for a
    // moment: try again until it is ours or the recorder is done.
    if (m_suspended && !setKeyboardGrabbed(true)) {
        QTimer::singleShot(100, this, &ShortcutRecorder::takeKeyboard);
    }
}

bool ShortcutRecorder::setKeyboardGrabbed(bool grabbed)
{
    QWindow* handle = window()->windowHandle();
    return handle && handle->setKeyboardGrabEnabled(grabbed);
}

void ShortcutRecorder::hideEvent(QHideEvent* event)
{
    // A closed window must not keep the keyboard or the shortcuts switched off.
    clearFocus();
    QKeySequenceEdit::hideEvent(event);
}

void ShortcutRecorder::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    int key = event->key();
    if (event->isAutoRepeat() || isModifierKey(key) || !m_registrar || m_finishOnRelease) {
        return;
    }
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (modifiers & Qt::ShiftModifier) {
        // Shift is part of the chord, not of the key: Meta+Shift+1 arrives as "!" but is kept
        // and shown with its digit.
        key = m_registrar->unshiftedKey(event->nativeScanCode()).value_or(shiftedDigit(key));
    }
    if (modifiers == Qt::NoModifier && key == Qt::Key_Escape) {
        setMessage(QString());
        finish();
        return;
    }
    if (modifiers == Qt::NoModifier && (key == Qt::Key_Backspace || key == Qt::Key_Delete)) {
        record(QKeySequence());
        return;
    }
    if (!(modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) && !standsAlone(key)) {
        // Tab keeps moving through the form; a plain letter would stop it from being typed anywhere.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            focusNextPrevChild(key == Qt::Key_Tab);
        }
        return;
    }
    // Only the first chord: a global shortcut is one combination.
    record(QKeySequence(QKeyCombination(modifiers, Qt::Key(key))));
}

void ShortcutRecorder::keyReleaseEvent(QKeyEvent* event)
{
    event->accept();
    if (m_finishOnRelease && !event->isAutoRepeat() && !isModifierKey(event->key())) {
        m_finishOnRelease = false;
        finish();
    }
}

void ShortcutRecorder::record(const QKeySequence& keys)
{
    const QString chord = keys.toString(QKeySequence::NativeText);
    const std::optional<QString> holder = m_registrar->nameHolding(keys, m_name);
    switch (m_registrar->setShortcut(m_name, keys)) {
    case GlobalShortcutRegistrar::SetResult::applied:
        setMessage(QString());
        break;
    case GlobalShortcutRegistrar::SetResult::inUse:
        setMessage(inUseMessage(chord));
        break;
    case GlobalShortcutRegistrar::SetResult::takenByOtherName:
        setMessage(QStringLiteral("%1 is already the shortcut for %2")
                       .arg(chord, labelOf && holder ? labelOf(*holder) : holder.value_or(QString())));
        break;
    }
    if (keys.isEmpty()) {
        finish();
        return;
    }
    // The app's grabs come back once the chord's key is up: back while it is held, the key's
    // auto-repeat would run the shortcut just recorded.
    showCurrent();
    m_finishOnRelease = true;
}

void ShortcutRecorder::finish()
{
    showCurrent();
    clearFocus();
}

void ShortcutRecorder::setMessage(const QString& message)
{
    if (message == m_message) {
        return;
    }
    m_message = message;
    Q_EMIT messageChanged(message);
}
