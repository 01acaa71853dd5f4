#pragma once

#include <QHash>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;
class SettingsStore;

// Named system-wide shortcuts with a key-up action each. The keys of a name are the user's
// recorded choice, kept in the user defaults, else the default the caller registered. A
// combination another program already holds is logged, marked in use for the interface to show,
// and stays inactive; the other names keep working. Held combinations are tried again every few
// seconds (and whenever the interface asks), so keys the other program lets go of start working
// and lose their mark. Main thread only.
class GlobalShortcutRegistrar : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    explicit GlobalShortcutRegistrar(SettingsStore& defaults, QObject* parent = nullptr);
    ~GlobalShortcutRegistrar() override;

    // Grabs the name's current keys and runs the action each time they are released.
    void registerKeyUp(const QString& name, const QKeySequence& defaultKeys, Action action);

    // The keys the name follows now; empty when the user removed them.
    QKeySequence shortcut(const QString& name) const;
    enum class SetResult {
        // Stored, and grabbed unless the grabs are suspended.
        applied,
        // Another program holds the keys: nothing changed, the old keys stay grabbed.
        inUse,
        // Another name already has the keys: nothing changed. X delivers one grab to one action,
        // so the second name would silently never run.
        takenByOtherName,
    };
    // Records the user's choice (empty removes the shortcut) and grabs it at once.
    SetResult setShortcut(const QString& name, const QKeySequence& keys);
    // The other registered name whose keys these are, if any.
    std::optional<QString> nameHolding(const QKeySequence& keys, const QString& except) const;

    // Grabs keys for a short while, apart from the named shortcuts and the user defaults (Escape
    // while a delayed capture counts down); the action runs on their release. Replaces an earlier
    // transient grab. False when the keys can't be grabbed.
    bool grabTransient(const QKeySequence& keys, Action action);
    // Gives the transient grab back; nothing without one.
    void releaseTransient();

    // Gives back every grab until resumeGrabs, so keys reach the focused window (a shortcut
    // recorder) instead of running their actions. Calls nest.
    void suspendGrabs();
    void resumeGrabs();
    bool grabsSuspended() const { return m_suspensions > 0; }
    // The shortcut as the interface shows it, e.g. "Meta+Shift+1"; empty when there is none.
    QString displayText(const QString& name) const;
    // True when another program held the name's keys when they were last grabbed (also while
    // the grabs are suspended).
    bool isInUse(const QString& name) const;
    // Grabs again the keys another program held; those it gets now lose their in-use mark.
    // Nothing while the grabs are suspended.
    void retryHeldGrabs();
    // How often held keys are tried again by themselves.
    static constexpr std::chrono::milliseconds heldRetryInterval{5000};
    void setHeldRetryInterval(std::chrono::milliseconds interval);
    // The key a key press means with Shift let go, from the keyboard's own layout ("1" for the
    // "!" of Shift+1); none when the layout can't tell.
    virtual std::optional<int> unshiftedKey(quint32 nativeScanCode) const;

    static QString storageKey(const QString& name);

Q_SIGNALS:
    void shortcutChanged(const QString& name);
    // isInUse of the name changed.
    void inUseChanged(const QString& name);

protected:
    enum class GrabResult { grabbed, inUse, unsupported };
    virtual GrabResult grab(const QKeySequence& keys) = 0;
    virtual void ungrab(const QKeySequence& keys) = 0;

    // Implementations report key transitions of grabbed combinations here. Auto-repeat presses
    // are ignored, and a release counts only after a press of the same combination.
    void handlePress(const QKeySequence& keys);
    void handleRelease(const QKeySequence& keys);

private:
    struct Binding {
        QKeySequence keys;
        Action action;
        bool inUse = false;
        bool grabbed = false;
    };
    // The user's recorded keys for the name, else the fallback.
    QKeySequence storedKeys(const QString& name, const QKeySequence& fallback) const;
    void activate(const QString& name, Binding& binding);
    void deactivate(Binding& binding);
    // The retry timer runs while some name's keys are held elsewhere and the grabs are not
    // suspended.
    void updateHeldRetry();

    SettingsStore& m_defaults;
    QHash<QString, Binding> m_bindings;
    std::optional<Binding> m_transient;
    QKeySequence m_pressed;
    int m_suspensions = 0;
    QTimer* m_heldRetry;
};
