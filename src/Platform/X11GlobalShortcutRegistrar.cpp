/*
 * Registers global shortcuts as passive key grabs on the root window of Qt's X connection, and
 * reports their presses and releases from a native event filter. A Qt key becomes a keysym, and
 * the key symbol table turns that keysym into a keycode. Each combination is grabbed once per lock
 * variant and stored in m_grabbed, keyed by keycode in the high 16 bits and modifier mask in the
 * low 16. The constructor finds Num Lock's modifier bit before lockVariants relies on it, and the
 * destructor ungrabs every stored entry with every variant. A release is held back for one
 * event-loop turn and dropped if a press with the same timestamp follows, which folds auto-repeat
 * away.
 */
#include "Platform/X11GlobalShortcutRegistrar.h"

#include "Platform/XcbReply.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {

constexpr quint32 keysymNumLock = 0xff7f;
// Only these four bits are compared when matching a press, so Caps Lock, Num Lock and other
// modifier bits in the event state never stop a match.
constexpr quint16 relevantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
constexpr quint8 badAccess = 10;

} // namespace

X11GlobalShortcutRegistrar::X11GlobalShortcutRegistrar(SettingsStore& defaults, QObject* parent)
    : GlobalShortcutRegistrar(defaults, parent)
{
    // Without a QGuiApplication or an X11 connection, m_connection stays null and no filter is
    // installed, so grab answers unsupported for every sequence.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return;
    }
    m_connection = x11->connection();
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_keySymbols = xcb_key_symbols_alloc(m_connection);

    // Num Lock sits on whichever modifier the keymap gives it, usually Mod2.
    if (const XcbReply<xcb_keycode_t> numLockCodes{
            xcb_key_symbols_get_keycode(m_keySymbols, keysymNumLock)}) {
        const XcbReply<xcb_get_modifier_mapping_reply_t> mapping(
            xcb_get_modifier_mapping_reply(m_connection, xcb_get_modifier_mapping(m_connection), nullptr));
        if (mapping) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
            const int perModifier = mapping->keycodes_per_modifier;
            // The mapping holds eight rows of keycodes_per_modifier keycodes each, so with 4 per
            // row, row 1 starts at index 4. The outer loop stops after the first row holding a Num
            // Lock keycode, and that row gives the mask 1 << row.
            for (int modifier = 0; modifier < 8 && !m_numLockMask; ++modifier) {
                for (int i = 0; i < perModifier; ++i) {
                    const xcb_keycode_t code = codes[modifier * perModifier + i];
                    // The keycode list ends at XCB_NO_SYMBOL, and the `code &&` test skips the
                    // mapping's zero entries, which are empty slots.
                    for (const xcb_keycode_t* n = numLockCodes.get(); code && *n != XCB_NO_SYMBOL; ++n) {
                        if (*n == code) {
                            m_numLockMask = quint16(1u << modifier);
                        }
                    }
                }
            }
        }
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11GlobalShortcutRegistrar::~X11GlobalShortcutRegistrar()
{
    if (!m_connection) {
        return;
    }
    if (QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    // Every lock variant was grabbed, so every one is given back.
    const QList<quint16> variants = lockVariants();
    // The keycode is recovered as key >> 16 and the modifiers as the low 16 bits, the reverse of
    // how comboKey packed them.
    for (auto it = m_grabbed.cbegin(); it != m_grabbed.cend(); ++it) {
        for (quint16 lock : variants) {
            xcb_ungrab_key(m_connection, xcb_keycode_t(it.key() >> 16), m_root,
                           quint16((it.key() & 0xffff) | lock));
        }
    }
    xcb_flush(m_connection);
    xcb_key_symbols_free(m_keySymbols);
}

std::optional<int> X11GlobalShortcutRegistrar::qtKey(quint32 keysym)
{
    // Lowercase letter keysyms map to Qt's capital keys, so 'c' gives Qt::Key_A + 2, which is
    // Qt::Key_C. Other printable ASCII keysyms keep the same value in Qt.
    if (keysym >= 'a' && keysym <= 'z') {
        return int(Qt::Key_A + (keysym - 'a'));
    }
    if (keysym >= 0x20 && keysym <= 0x7e) {
        return int(keysym);
    }
    return std::nullopt;
}

std::optional<int> X11GlobalShortcutRegistrar::unshiftedKey(quint32 nativeScanCode) const
{
    // Keycodes fit in 8 bits, so 0 and anything above 255 have no entry. Column 0 of the table
    // holds the unshifted symbol.
    if (!m_keySymbols || nativeScanCode == 0 || nativeScanCode > 255) {
        return std::nullopt;
    }
    return qtKey(xcb_key_symbols_get_keysym(m_keySymbols, xcb_keycode_t(nativeScanCode), 0));
}

std::optional<quint32> X11GlobalShortcutRegistrar::keysym(int qtKey)
{
    // This is the inverse of qtKey for letters: Qt::Key_C gives 'c'.
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return quint32(qtKey - Qt::Key_A + 'a');
    }
    if (qtKey >= Qt::Key_Space && qtKey <= Qt::Key_AsciiTilde) {
        // Latin-1 keysyms equal their code points.
        return quint32(qtKey);
    }
    // F keys run consecutively in both Qt and X, so the offset from F1 carries over; F3 is the F1
    // keysym plus 2.
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) {
        return quint32(0xffbe + (qtKey - Qt::Key_F1));
    }
    switch (qtKey) {
    case Qt::Key_Escape:
        return 0xff1b;
    case Qt::Key_Tab:
        return 0xff09;
    case Qt::Key_Backspace:
        return 0xff08;
    case Qt::Key_Return:
        return 0xff0d;
    case Qt::Key_Enter:
        return 0xff8d;
    case Qt::Key_Insert:
        return 0xff63;
    case Qt::Key_Delete:
        return 0xffff;
    case Qt::Key_Pause:
        return 0xff13;
    case Qt::Key_Print:
        return 0xff61;
    case Qt::Key_Home:
        return 0xff50;
    case Qt::Key_End:
        return 0xff57;
    case Qt::Key_Left:
        return 0xff51;
    case Qt::Key_Up:
        return 0xff52;
    case Qt::Key_Right:
        return 0xff53;
    case Qt::Key_Down:
        return 0xff54;
    case Qt::Key_PageUp:
        return 0xff55;
    case Qt::Key_PageDown:
        return 0xff56;
    default:
        return std::nullopt;
    }
}

std::optional<X11GlobalShortcutRegistrar::KeyCombo>
X11GlobalShortcutRegistrar::combo(const QKeySequence& keys) const
{
    if (!m_connection || keys.isEmpty()) {
        return std::nullopt;
    }
    // Only the first chord of a multi-chord sequence is grabbed, and later chords are ignored.
    const QKeyCombination combination = keys[0];
    const std::optional<quint32> sym = keysym(combination.key());
    if (!sym) {
        return std::nullopt;
    }
    const XcbReply<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(m_keySymbols, *sym));
    if (!codes) {
        return std::nullopt;
    }
    KeyCombo result;
    // When several keycodes produce the keysym, only the first is used.
    result.keycode = codes.get()[0];
    if (result.keycode == XCB_NO_SYMBOL) {
        return std::nullopt;
    }
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    // Alt becomes Mod1 and Meta becomes Mod4. These are the same bits that relevantModifiers
    // keeps, so a press's filtered state can equal the stored mask.
    if (modifiers & Qt::ShiftModifier) {
        result.modifiers |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers & Qt::ControlModifier) {
        result.modifiers |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers & Qt::AltModifier) {
        result.modifiers |= XCB_MOD_MASK_1;
    }
    if (modifiers & Qt::MetaModifier) {
        result.modifiers |= XCB_MOD_MASK_4;
    }
    return result;
}

QList<quint16> X11GlobalShortcutRegistrar::lockVariants() const
{
    // There are four variants when Num Lock has a modifier (none, Caps Lock, Num Lock, both),
    // otherwise only the first two.
    QList<quint16> variants{0, XCB_MOD_MASK_LOCK};
    if (m_numLockMask) {
        variants << m_numLockMask << quint16(m_numLockMask | XCB_MOD_MASK_LOCK);
    }
    return variants;
}

GlobalShortcutRegistrar::GrabResult X11GlobalShortcutRegistrar::grab(const QKeySequence& keys)
{
    if (!m_connection) {
        return GrabResult::unsupported;
    }
    const std::optional<KeyCombo> key = combo(keys);
    if (!key) {
        return GrabResult::unsupported;
    }
    QList<xcb_void_cookie_t> cookies;
    const QList<quint16> variants = lockVariants();
    for (quint16 lock : variants) {
        // All grabs are sent checked before any check is awaited, so the whole batch costs about
        // one round trip.
        cookies << xcb_grab_key_checked(m_connection, 1, m_root, key->modifiers | lock, key->keycode,
                                        XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    bool inUse = false;
    bool failed = false;
    for (const xcb_void_cookie_t& cookie : cookies) {
        // BadAccess means another client already grabs this combination, and any other error
        // counts as unsupported. If both kinds occur, inUse wins in the result.
        if (const XcbReply<xcb_generic_error_t> error{xcb_request_check(m_connection, cookie)}) {
            (error->error_code == badAccess ? inUse : failed) = true;
        }
    }
    if (inUse || failed) {
        // Half a grab would work only with some lock keys on: take back what we got.
        for (quint16 lock : variants) {
            xcb_ungrab_key(m_connection, key->keycode, m_root, key->modifiers | lock);
        }
        xcb_flush(m_connection);
        return inUse ? GrabResult::inUse : GrabResult::unsupported;
    }
    // The entry is keyed by the combination, not the sequence, so two sequences that resolve to
    // the same keycode and modifiers share one entry, and the later one replaces the earlier.
    m_grabbed.insert(comboKey(key->keycode, key->modifiers), keys);
    return GrabResult::grabbed;
}

void X11GlobalShortcutRegistrar::ungrab(const QKeySequence& keys)
{
    const std::optional<KeyCombo> key = combo(keys);
    if (!key) {
        return;
    }
    // The ungrab is sent whether or not the grab had succeeded. Without a connection, combo
    // returns nullopt and nothing is sent.
    for (quint16 lock : lockVariants()) {
        xcb_ungrab_key(m_connection, key->keycode, m_root, key->modifiers | lock);
    }
    xcb_flush(m_connection);
    m_grabbed.remove(comboKey(key->keycode, key->modifiers));
}

bool X11GlobalShortcutRegistrar::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // With nothing grabbed, every event passes through untouched.
    if (eventType != "xcb_generic_event_t" || m_grabbed.isEmpty()) {
        return false;
    }
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // Masking off the top bit, which marks events sent by another client, lets those match as
    // well.
    const quint8 type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
        // While a grabbed key is down, every further press of that keycode is swallowed. A press
        // whose timestamp equals the pending release shows that release was auto-repeat, so
        // clearing it makes the deferred handler do nothing.
        if (m_pressedKeycode == press->detail) {
            // A repeat: the key never went up.
            if (m_pendingReleaseTime == press->time) {
                m_pendingReleaseTime.reset();
            }
            return true;
        }
        // A press with Caps Lock on still finds the entry for Ctrl+Shift+S, because only the
        // relevant modifiers of the state are compared.
        const auto it = m_grabbed.constFind(comboKey(press->detail, press->state & relevantModifiers));
        if (it == m_grabbed.constEnd()) {
            return false;
        }
        m_pressedKeycode = press->detail;
        m_pressedKeys = *it;
        m_pendingReleaseTime.reset();
        handlePress(*it);
        return true;
    }
    if (type == XCB_KEY_RELEASE) {
        auto* release = reinterpret_cast<xcb_key_release_event_t*>(event);
        // The release is matched on the key alone: the modifiers may already be up.
        if (m_pressedKeycode != release->detail || m_pendingReleaseTime) {
            return m_pressedKeycode == release->detail;
        }
        m_pendingReleaseTime = release->time;
        QPointer<X11GlobalShortcutRegistrar> self(this);
        // An auto-repeat press arrives in the same batch of events as its release.
        QTimer::singleShot(0, this, [self] {
            if (!self || !self->m_pendingReleaseTime) {
                return;
            }
            const QKeySequence keys = self->m_pressedKeys;
            self->m_pendingReleaseTime.reset();
            self->m_pressedKeycode.reset();
            self->m_pressedKeys = QKeySequence();
            // State is cleared before handleRelease is called, so the handler sees no key held.
            self->handleRelease(keys);
        });
        return true;
    }
    return false;
}
