/*
 * Shows a borderless, always-on-top bar near the top of a screen and turns the next key press into
 * one of six stored commands. show builds the window, makes this object its event filter, starts a
 * keyboard grab and arms a one-shot timeout. eventFilter passes key presses to handleKey, which
 * maps the native code through action. A choice, a cancel and the timeout all go through dismiss,
 * which removes the window, grab and timer before any command runs. Guarded pointers to the window
 * and timer let late timers tell an older bar from the current one.
 */
#include "Views/ModePickerPanel.h"

#include "Views/MainScreen.h"
#include "Views/Markup/EditorPalette.h"
#include "Views/UncoverDelay.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <QWindow>

ModePickerPanel& ModePickerPanel::shared()
{
    // Created on first use and never deleted, so callbacks queued with this object as context
    // always have a live receiver.
    static ModePickerPanel* picker = new ModePickerPanel();
    return *picker;
}

ModePickerPanel::KeyAction ModePickerPanel::action(quint16 keycode)
{
    // Keycodes follow the order of the bar's numbered labels, from region to record fullscreen. 27
    // is a second key for recording a region. Any other code returns none, so the key is not
    // consumed.
    switch (keycode) {
    case 10:
        return KeyAction::region;
    case 11:
        return KeyAction::scroll;
    case 12:
        return KeyAction::window;
    case 13:
        return KeyAction::fullscreen;
    case 14:
        return KeyAction::recordRegion;
    case 27:
        return KeyAction::recordRegion; // R
    case 15:
        return KeyAction::recordFullscreen;
    case 9:
        return KeyAction::cancel;
    default:
        return KeyAction::none;
    }
}

void ModePickerPanel::show(bool activateApp, QScreen* on)
{
    // The old bar is removed but the commands are kept, because the caller sets them before
    // calling show.
    closePanel();
    QScreen* screen = on ? on : MainScreen::current();
    if (!screen) {
        return;
    }
    const QRect frame = screen->geometry();
    // A tool window that bypasses the window manager and refuses focus, so the user's window keeps
    // focus; keys reach the bar through the grab that installMonitors starts.
    auto* panel = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                           Qt::BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // The bar view paints its own rounded plate, so the corners outside it stay see-through.
    panel->setAttribute(Qt::WA_TranslucentBackground);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setWindowTitle(QStringLiteral("Quillshot Mode Picker"));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ModePickerBarView(EditorPalette::red(), EditorPalette::chromeBackground(),
                                            QColor(255, 255, 255, qRound(0.14 * 255)),
                                            EditorPalette::chromeSecondaryText(), panel));
    // Centred at the size it will really have: its buttons need more than the nominal width, and
    // the layout widens it to that on showing.
    const QSize size = QSize(barWidth, barHeight).expandedTo(panel->minimumSizeHint());
    panel->setGeometry(frame.x() + (frame.width() - size.width()) / 2, frame.top() + topInset, size.width(),
                       size.height());
    // Set before installMonitors, which returns early without a panel.
    m_panel = panel;
    if (activateApp) {
        panel->activateWindow();
    }
    panel->show();
    panel->raise();
    installMonitors();
    startTimeout();
}

void ModePickerPanel::dismiss()
{
    closePanel();
    // Only dismiss clears the commands; closePanel on its own, as show uses it, keeps them.
    releaseCommands();
}

void ModePickerPanel::closePanel()
{
    // Filter and grab are released while m_panel still points at the window, because
    // removeMonitors needs it to reach the window handle.
    removeMonitors();
    if (m_timeoutTimer) {
        m_timeoutTimer->stop();
        m_timeoutTimer->deleteLater();
    }
    m_timeoutTimer = nullptr;
    if (m_panel) {
        // m_panel is cleared before hiding. deleteLater matters because a key handled in
        // eventFilter reaches here while the panel is still delivering that event.
        QWidget* panel = m_panel;
        m_panel = nullptr;
        panel->hide();
        panel->deleteLater();
    }
}

bool ModePickerPanel::handleKey(quint16 keycode)
{
    if (!m_panel) {
        return false;
    }
    // callback takes the chosen command out of its member. dismiss then clears all six, and this
    // moved-out copy is the one that still runs.
    std::function<void()> callback;
    // The screen modes start from a still taken before the bar appeared. A recording looks at the
    // live screen: it starts once what the bar covered is painted again.
    bool looksAtLiveScreen = false;
    switch (action(keycode)) {
    case KeyAction::region:
        callback = std::move(onRegion);
        break;
    case KeyAction::scroll:
        callback = std::move(onScroll);
        break;
    case KeyAction::window:
        callback = std::move(onWindow);
        break;
    case KeyAction::fullscreen:
        callback = std::move(onFullscreen);
        break;
    case KeyAction::recordRegion:
        callback = std::move(onRecordRegion);
        looksAtLiveScreen = true;
        break;
    case KeyAction::recordFullscreen:
        callback = std::move(onRecordFullscreen);
        looksAtLiveScreen = true;
        break;
    // Cancel closes the bar and clears the commands without running any, and still counts as
    // consumed.
    case KeyAction::cancel:
        dismiss();
        return true;
    // Other keys leave the bar open and go on to default handling.
    case KeyAction::none:
        return false;
    }
    // The bar, its keyboard grab and its timeout are gone before the command runs.
    dismiss();
    if (callback) {
        // Runs from the event loop, not inside the filter. Screen modes run on the next turn;
        // recordings wait uncoverDelayMs so the area the bar covered is repainted first.
        QTimer::singleShot(looksAtLiveScreen ? uncoverDelayMs : 0, this, std::move(callback));
    }
    return true;
}

void ModePickerPanel::releaseCommands()
{
    onRegion = nullptr;
    onScroll = nullptr;
    onWindow = nullptr;
    onFullscreen = nullptr;
    onRecordRegion = nullptr;
    onRecordFullscreen = nullptr;
}

void ModePickerPanel::installMonitors()
{
    if (!m_panel) {
        return;
    }
    // From here on, key presses sent to the bar window reach eventFilter.
    m_panel->installEventFilter(this);
    m_monitorInstalled = true;
    // 50 attempts 20 ms apart: the first is immediate and the last about 980 ms later. After that
    // no more attempts are made, and the timeout still closes the bar.
    tryGrabKeyboard(50);
}

void ModePickerPanel::tryGrabKeyboard(int attemptsLeft)
{
    // A closed bar or removed monitors stop the check here, which also ends any retry chain.
    if (!m_panel || !m_monitorInstalled) {
        return;
    }
    // The window must be viewable before X lets it grab the keyboard, and the shortcut's own
    // keys may still be held by the grab that reported them: try again for a short while.
    QWindow* window = m_panel->windowHandle();
    // The grab is tried only once the window is exposed. Success is recorded so that
    // removeMonitors releases it.
    if (window && window->isExposed() && window->setKeyboardGrabEnabled(true)) {
        m_keyboardGrabbed = true;
        return;
    }
    if (attemptsLeft > 1) {
        // The retry remembers its own window. If the bar is closed or replaced within the 20 ms,
        // the check inside drops the retry.
        QPointer<QWidget> panel = m_panel;
        QTimer::singleShot(20, this, [this, panel, attemptsLeft] {
            if (panel && panel == m_panel) {
                tryGrabKeyboard(attemptsLeft - 1);
            }
        });
    }
}

void ModePickerPanel::removeMonitors()
{
    if (m_panel) {
        m_panel->removeEventFilter(this);
        // The grab is released only when held, and only while a window handle exists.
        if (m_keyboardGrabbed && m_panel->windowHandle()) {
            m_panel->windowHandle()->setKeyboardGrabEnabled(false);
        }
    }
    // Both flags are reset even without a panel, which also stops pending grab retries.
    m_monitorInstalled = false;
    m_keyboardGrabbed = false;
}

void ModePickerPanel::startTimeout()
{
    // Parented to this object, not to the panel, so closePanel stops and deletes it separately.
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The guard goes null if the timer is deleted before its queued timeout runs.
    QPointer<QTimer> guard(timer);
    connect(timer, &QTimer::timeout, this, [this, guard] {
        // A timer of an earlier bar never closes a newer one.
        if (guard && guard == m_timeoutTimer) {
            dismiss();
        }
    });
    m_timeoutTimer = timer;
    // m_timeoutMs is read only here, so setTimeoutMs takes effect from the next bar shown.
    timer->start(m_timeoutMs);
}

bool ModePickerPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses on the bar window are examined; every other event gets the default
    // handling.
    if (watched == m_panel && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The native scan code is mapped, so the physical key decides the mode and not the
        // layout's symbol. A consumed key is swallowed.
        if (handleKey(quint16(key->nativeScanCode()))) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

namespace {

// The monospace family plus the Monospace style hint let font matching pick a fixed-width face
// even when no font has that family name.
QFont systemFont(int points, QFont::Weight weight, bool monospaced = false)
{
    QFont font = monospaced ? QFont(QStringLiteral("monospace")) : QApplication::font();
    if (monospaced) {
        font.setStyleHint(QFont::Monospace);
    }
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Labels pass clicks through, matching the bar view itself, which ignores the mouse.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

} // namespace

ModePickerBarView::ModePickerBarView(const QColor& coralColour, const QColor& bgColour,
                                     const QColor& separatorColour, const QColor& mutedColour,
                                     QWidget* parent)
    : QWidget(parent)
    , coral(coralColour)
    , bg(bgColour)
    , separator(separatorColour)
    , muted(mutedColour)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The digits shown follow the order in which action maps keycodes to modes.
    const QList<QPair<QString, QString>> items{
        {QStringLiteral("1"), QStringLiteral("Region")},
        {QStringLiteral("2"), QStringLiteral("Scroll")},
        {QStringLiteral("3"), QStringLiteral("Window")},
        {QStringLiteral("4"), QStringLiteral("Everything")},
        {QStringLiteral("5"), QStringLiteral("Record Region")},
        {QStringLiteral("6"), QStringLiteral("Record Fullscreen")},
    };
    for (qsizetype i = 0; i < items.size(); ++i) {
        // A divider goes before every item except the first, so six items get five dividers.
        if (i > 0) {
            auto* divider = new QFrame(this);
            divider->setFixedSize(1, 22);
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, separator);
            divider->setPalette(palette);
            row->addWidget(divider, 0, Qt::AlignVCenter);
        }
        auto* item = new QWidget(this);
        auto* itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(14, 0, 14, 0);
        itemRow->setSpacing(5);
        itemRow->addWidget(textLabel(items[i].first, systemFont(15, QFont::Bold, true), coral, item));
        itemRow->addWidget(textLabel(items[i].second, systemFont(14, QFont::Medium), Qt::white, item));
        row->addWidget(item, 0, Qt::AlignVCenter);
    }
    // The stretch pushes the hint to the right edge when the bar is wider than its items.
    row->addStretch(1);
    auto* hint = textLabel(QStringLiteral("ESC to cancel"), systemFont(12, QFont::Medium), muted, this);
    hint->setContentsMargins(0, 0, 14, 0);
    row->addWidget(hint, 0, Qt::AlignVCenter);
}

void ModePickerBarView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel antialiased border lands on whole pixels inside the
    // widget.
    const QRectF plate = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = bg;
    // 95% opacity; the translucent window background set in show lets the screen show faintly
    // through.
    fill.setAlphaF(0.95f);
    painter.setPen(QPen(QColor(255, 255, 255, qRound(0.12 * 255)), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(plate, 12, 12);
}
