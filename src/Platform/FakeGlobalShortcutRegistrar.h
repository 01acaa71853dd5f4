#pragma once

#include "Platform/GlobalShortcutRegistrar.h"

#include <QSet>

// Grabs nothing: tests press and release combinations by hand and mark some as held elsewhere.
class FakeGlobalShortcutRegistrar final : public GlobalShortcutRegistrar {
    Q_OBJECT
public:
    using GlobalShortcutRegistrar::GlobalShortcutRegistrar;

    // Combinations "another program" holds; grabbing them reports them in use.
    QSet<QKeySequence> heldElsewhere;
    QList<QKeySequence> grabbedKeys;

    void press(const QKeySequence& keys) { handlePress(keys); }
    void release(const QKeySequence& keys) { handleRelease(keys); }
    // A press and its release; the action runs on the next turn of the event loop.
    void tap(const QKeySequence& keys)
    {
        press(keys);
        release(keys);
    }

protected:
    GrabResult grab(const QKeySequence& keys) override
    {
        if (heldElsewhere.contains(keys)) {
            return GrabResult::inUse;
        }
        grabbedKeys << keys;
        return GrabResult::grabbed;
    }
    void ungrab(const QKeySequence& keys) override { grabbedKeys.removeAll(keys); }
};
