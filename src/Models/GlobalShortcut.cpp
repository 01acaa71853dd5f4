/*
 * Defines the three global shortcuts as function-local statics and looks up default keys by name.
 */
#include "Models/GlobalShortcut.h"

const GlobalShortcut& GlobalShortcut::captureMain()
{
    // Built once on the first call; every call returns the same object.
    static const GlobalShortcut shortcut{QStringLiteral("captureMain"), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_1)};
    return shortcut;
}

const GlobalShortcut& GlobalShortcut::recordRegion()
{
    static const GlobalShortcut shortcut{QStringLiteral("recordRegion"), QKeySequence(Qt::META | Qt::SHIFT | Qt::Key_R)};
    return shortcut;
}

const GlobalShortcut& GlobalShortcut::recordFullscreen()
{
    static const GlobalShortcut shortcut{QStringLiteral("recordFullscreen"),
                                         QKeySequence(Qt::META | Qt::ALT | Qt::SHIFT | Qt::Key_R)};
    return shortcut;
}

QList<GlobalShortcut> GlobalShortcut::all()
{
    // Returns copies, in this order.
    return {captureMain(), recordRegion(), recordFullscreen()};
}

QKeySequence GlobalShortcut::defaultKeysOf(const QString& name)
{
    // The first shortcut whose name matches exactly supplies its keys; an unknown name falls
    // through to an empty sequence.
    for (const GlobalShortcut& shortcut : all()) {
        if (shortcut.name == name) {
            return shortcut.defaultKeys;
        }
    }
    return {};
}
