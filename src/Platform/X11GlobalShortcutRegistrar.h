#pragma once

#include "Platform/GlobalShortcutRegistrar.h"

#include <QAbstractNativeEventFilter>
#include <QHash>

#include <optional>

struct xcb_connection_t;
struct _XCBKeySymbols;

// Global shortcuts as passive key grabs on the root window, made on Qt's own X connection and
// read back through a native event filter. Every combination is grabbed four times, with and
// without Caps Lock and Num Lock, since X matches modifier state exactly. Without an X11
// display nothing is grabbed and every registration says so in the log.
class X11GlobalShortcutRegistrar final : public GlobalShortcutRegistrar, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit X11GlobalShortcutRegistrar(SettingsStore& defaults, QObject* parent = nullptr);
    ~X11GlobalShortcutRegistrar() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X keysym of a Qt key; none for keys that have no fixed keysym here.
    static std::optional<quint32> keysym(int qtKey);
    // The Qt key of a printable Latin-1 keysym (letters as their capitals, as Qt names them).
    static std::optional<int> qtKey(quint32 keysym);

    // The first-level keysym of the X keycode.
    std::optional<int> unshiftedKey(quint32 nativeScanCode) const override;

protected:
    GrabResult grab(const QKeySequence& keys) override;
    void ungrab(const QKeySequence& keys) override;

private:
    struct KeyCombo {
        quint8 keycode = 0;
        quint16 modifiers = 0;
    };
    std::optional<KeyCombo> combo(const QKeySequence& keys) const;
    QList<quint16> lockVariants() const;
    static quint32 comboKey(quint8 keycode, quint16 modifiers)
    {
        return (quint32(keycode) << 16) | modifiers;
    }

    xcb_connection_t* m_connection = nullptr;
    _XCBKeySymbols* m_keySymbols = nullptr;
    quint32 m_root = 0;
    quint16 m_numLockMask = 0;
    QHash<quint32, QKeySequence> m_grabbed;
    // The combination whose key is down, and a release that may still turn out to be an
    // auto-repeat (X sends release + press with one timestamp for each repeat).
    std::optional<quint8> m_pressedKeycode;
    QKeySequence m_pressedKeys;
    std::optional<quint32> m_pendingReleaseTime;
};
