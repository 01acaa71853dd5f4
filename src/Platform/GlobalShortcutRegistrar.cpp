/*
 * Keeps each name's keys, action and grab state in m_bindings and turns them into grabs through
 * the subclass's grab and ungrab. A binding's grabbed flag is set only by activate and
 * retryHeldGrabs and cleared by activate and deactivate. suspendGrabs and resumeGrabs count nested
 * suspensions and act on every binding only at the outermost call. Subclasses report keys through
 * handlePress and handleRelease; a release that matches the last press queues the transient action
 * if it has those keys, else the first grabbed binding with them. updateHeldRetry runs the retry
 * timer only while some binding is marked in use and grabs are not suspended.
 */
#include "Platform/GlobalShortcutRegistrar.h"

#include "Platform/PlatformLog.h"
#include "Platform/SettingsStore.h"

#include <QPointer>
#include <QScopeGuard>
#include <QStringList>
#include <QTimer>

#include <utility>

GlobalShortcutRegistrar::GlobalShortcutRegistrar(SettingsStore& defaults, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_heldRetry(new QTimer(this))
{
    m_heldRetry->setInterval(heldRetryInterval);
    connect(m_heldRetry, &QTimer::timeout, this, &GlobalShortcutRegistrar::retryHeldGrabs);
}

GlobalShortcutRegistrar::~GlobalShortcutRegistrar() = default;

QString GlobalShortcutRegistrar::storageKey(const QString& name)
{
    return QStringLiteral("shortcut.") + name;
}

void GlobalShortcutRegistrar::registerKeyUp(const QString& name, const QKeySequence& defaultKeys,
                                            Action action)
{
    // Registering a name again first gives back the old binding's grab, so its keys are not left
    // grabbed with nothing to run.
    auto existing = m_bindings.find(name);
    if (existing != m_bindings.end()) {
        deactivate(*existing);
    }
    Binding binding;
    binding.action = std::move(action);
    // A stored choice wins over defaultKeys, even an empty one, which means the user removed the
    // shortcut.
    binding.keys = storedKeys(name, defaultKeys);
    Binding& active = m_bindings[name] = std::move(binding);
    // While suspended the binding only waits; resumeGrabs grabs it with the rest.
    if (!grabsSuspended()) {
        activate(name, active);
    }
}

QKeySequence GlobalShortcutRegistrar::shortcut(const QString& name) const
{
    // A registered name answers from its binding; an unregistered one from the settings, empty
    // when nothing was stored.
    const auto it = m_bindings.constFind(name);
    if (it != m_bindings.constEnd()) {
        return it->keys;
    }
    return storedKeys(name, QKeySequence());
}

QKeySequence GlobalShortcutRegistrar::storedKeys(const QString& name, const QKeySequence& fallback) const
{
    // The stored text is the portable form; an empty string is a shortcut the user removed.
    const std::optional<QString> stored = m_defaults.stringValue(storageKey(name));
    return stored ? QKeySequence::fromString(*stored, QKeySequence::PortableText) : fallback;
}

GlobalShortcutRegistrar::SetResult GlobalShortcutRegistrar::setShortcut(const QString& name,
                                                                        const QKeySequence& keys)
{
    // Removing a shortcut (empty keys) is never refused for a clash; only non-empty keys are
    // checked against the other names.
    if (!keys.isEmpty() && nameHolding(keys, name)) {
        return SetResult::takenByOtherName;
    }
    auto it = m_bindings.find(name);
    // Only a registered name whose keys really change is test-grabbed; the same keys, a removal or
    // an unregistered name go straight to storing.
    if (it != m_bindings.end() && !keys.isEmpty() && keys != it->keys) {
        // The new keys are tried before the old ones are given back, so a refused choice leaves
        // the shortcut working as it was.
        switch (grab(keys)) {
        case GrabResult::inUse:
            PlatformLog::warn(QStringLiteral("[GlobalShortcut] %1 (%2) is already in use by another program")
                                  .arg(name, keys.toString(QKeySequence::PortableText)));
            return SetResult::inUse;
        case GrabResult::grabbed:
            // The test grab is given back at once; activate grabs the keys again below, after the
            // old ones are released.
            ungrab(keys);
            break;
        case GrabResult::unsupported:
            break;
        }
    }
    // Stored for unregistered names too; registerKeyUp picks the value up later through
    // storedKeys.
    m_defaults.setValue(storageKey(name), keys.toString(QKeySequence::PortableText));
    if (it != m_bindings.end()) {
        deactivate(*it);
        // Only a change of keys clears the mark here; while suspended no activate follows, so this
        // cleared mark is what the interface sees.
        if (it->keys != keys && it->inUse) {
            // The new keys were just found free (or there are none).
            it->inUse = false;
            updateHeldRetry();
            Q_EMIT inUseChanged(name);
        }
        it->keys = keys;
        if (!grabsSuspended()) {
            activate(name, *it);
        }
    }
    Q_EMIT shortcutChanged(name);
    return SetResult::applied;
}

std::optional<QString> GlobalShortcutRegistrar::nameHolding(const QKeySequence& keys,
                                                            const QString& except) const
{
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        if (it.key() != except && !keys.isEmpty() && it->keys == keys) {
            return it.key();
        }
    }
    return std::nullopt;
}

bool GlobalShortcutRegistrar::grabTransient(const QKeySequence& keys, Action action)
{
    // The earlier transient grab goes first even when the new one then fails, so a false return
    // leaves no transient grab at all.
    releaseTransient();
    // A named shortcut on the same keys already runs its own action: X gives a grab to one client
    // once.
    if (keys.isEmpty() || nameHolding(keys, QString()) || grab(keys) != GrabResult::grabbed) {
        return false;
    }
    // Marked grabbed and not in use; it is kept apart from m_bindings, so retries and suspensions
    // never touch it.
    m_transient = Binding{keys, std::move(action), false, true};
    return true;
}

void GlobalShortcutRegistrar::releaseTransient()
{
    if (std::optional<Binding> transient = std::exchange(m_transient, std::nullopt)) {
        ungrab(transient->keys);
        // A press of these keys still waiting for its release is forgotten, so that release runs
        // nothing.
        if (transient->keys == m_pressed) {
            m_pressed = QKeySequence();
        }
    }
}

void GlobalShortcutRegistrar::suspendGrabs()
{
    // Only the first of nested calls does the work; e.g. two suspendGrabs and one resumeGrabs
    // leave every grab given back.
    if (m_suspensions++ > 0) {
        return;
    }
    for (Binding& binding : m_bindings) {
        deactivate(binding);
    }
    // grabsSuspended is now true, so this stops the retry timer; the in-use marks stay.
    updateHeldRetry();
}

void GlobalShortcutRegistrar::resumeGrabs()
{
    // A resume at zero is ignored rather than going negative; only the call that brings the count
    // back to zero grabs again.
    if (m_suspensions == 0 || --m_suspensions > 0) {
        return;
    }
    for (auto it = m_bindings.begin(); it != m_bindings.end(); ++it) {
        activate(it.key(), *it);
    }
}

QString GlobalShortcutRegistrar::displayText(const QString& name) const
{
    return shortcut(name).toString(QKeySequence::NativeText);
}

bool GlobalShortcutRegistrar::isInUse(const QString& name) const
{
    const auto it = m_bindings.constFind(name);
    return it != m_bindings.constEnd() && it->inUse;
}

void GlobalShortcutRegistrar::retryHeldGrabs()
{
    if (grabsSuspended()) {
        return;
    }
    // A program that grabbed the keys first keeps them until it lets go or quits; X tells nobody
    // when that happens, so the grab is simply tried again. The failed tries are not logged
    // again: the first one was.
    QStringList freed;
    for (auto it = m_bindings.begin(); it != m_bindings.end(); ++it) {
        Binding& binding = *it;
        if (!binding.inUse || binding.grabbed || binding.keys.isEmpty()) {
            continue;
        }
        if (grab(binding.keys) == GrabResult::grabbed) {
            binding.grabbed = true;
            binding.inUse = false;
            freed.append(it.key());
        }
    }
    updateHeldRetry();
    // The signals go out after the loop and the timer update, so a slot that changes the bindings
    // cannot disturb the iteration.
    for (const QString& name : std::as_const(freed)) {
        Q_EMIT inUseChanged(name);
    }
}

void GlobalShortcutRegistrar::setHeldRetryInterval(std::chrono::milliseconds interval)
{
    m_heldRetry->setInterval(interval);
}

void GlobalShortcutRegistrar::updateHeldRetry()
{
    bool held = false;
    for (const Binding& binding : std::as_const(m_bindings)) {
        held = held || binding.inUse;
    }
    if (held && !grabsSuspended()) {
        // Starting only when idle keeps repeated calls from resetting the countdown.
        if (!m_heldRetry->isActive()) {
            m_heldRetry->start();
        }
    } else {
        m_heldRetry->stop();
    }
}

std::optional<int> GlobalShortcutRegistrar::unshiftedKey(quint32) const
{
    return std::nullopt;
}

void GlobalShortcutRegistrar::activate(const QString& name, Binding& binding)
{
    const bool wasInUse = binding.inUse;
    // Both flags are worked out afresh from this grab; a binding without keys ends neither grabbed
    // nor in use.
    binding.inUse = false;
    binding.grabbed = false;
    // Runs on every return below, once the grab result is in the binding, so the timer sees the
    // final mark; inUseChanged goes out only when the mark differs from before the call.
    const auto reportChange = qScopeGuard([this, name, wasInUse, &binding] {
        const bool changed = binding.inUse != wasInUse;
        updateHeldRetry();
        if (changed) {
            Q_EMIT inUseChanged(name);
        }
    });
    if (binding.keys.isEmpty()) {
        return;
    }
    switch (grab(binding.keys)) {
    case GrabResult::grabbed:
        binding.grabbed = true;
        break;
    case GrabResult::inUse:
        binding.inUse = true;
        PlatformLog::warn(QStringLiteral("[GlobalShortcut] %1 (%2) is already in use by another program")
                              .arg(name, binding.keys.toString(QKeySequence::PortableText)));
        break;
    case GrabResult::unsupported:
        PlatformLog::warn(QStringLiteral("[GlobalShortcut] %1 (%2) could not be registered: no X11 display")
                              .arg(name, binding.keys.toString(QKeySequence::PortableText)));
        break;
    }
}

void GlobalShortcutRegistrar::deactivate(Binding& binding)
{
    if (binding.grabbed) {
        ungrab(binding.keys);
    }
    // inUse stays: it is what the interface shows until the keys are grabbed again.
    binding.grabbed = false;
    // A pending press of these keys is dropped, so its release after the ungrab runs nothing.
    if (binding.keys == m_pressed) {
        m_pressed = QKeySequence();
    }
}

// m_pressed holds only the last combination pressed; a press of other keys replaces it, so only a
// release of those then counts.
void GlobalShortcutRegistrar::handlePress(const QKeySequence& keys)
{
    // Holding the keys repeats the press; only the first one counts.
    m_pressed = keys;
}

void GlobalShortcutRegistrar::handleRelease(const QKeySequence& keys)
{
    // A release without a press before it, or of other keys, is ignored; e.g. press A, press B,
    // release A runs nothing.
    if (m_pressed.isEmpty() || keys != m_pressed) {
        return;
    }
    m_pressed = QKeySequence();
    if (m_transient && m_transient->keys == keys && m_transient->action) {
        QPointer<GlobalShortcutRegistrar> self(this);
        // Checked again when the queued call runs: the transient may have been released or
        // replaced meanwhile, and then nothing runs.
        QTimer::singleShot(0, this, [self, keys] {
            if (self && self->m_transient && self->m_transient->keys == keys && self->m_transient->action) {
                // A copy: the action may release the grab that holds it.
                const Action action = self->m_transient->action;
                action();
            }
        });
        return;
    }
    for (auto it = m_bindings.cbegin(); it != m_bindings.cend(); ++it) {
        if (it->grabbed && it->keys == keys && it->action) {
            // Out of the event delivery, so the action may open windows and grab input.
            QPointer<GlobalShortcutRegistrar> self(this);
            const QString name = it.key();
            // Only the name goes into the queued call and the binding is looked up again then, so
            // a name re-registered meanwhile runs its new action.
            QTimer::singleShot(0, this, [self, name] {
                if (!self) {
                    return;
                }
                const auto binding = self->m_bindings.constFind(name);
                if (binding != self->m_bindings.constEnd() && binding->action) {
                    binding->action();
                }
            });
            return;
        }
    }
}
