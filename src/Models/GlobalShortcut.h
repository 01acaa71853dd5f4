#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

// The three named global shortcuts and the keys they have until the user records others.
// Command on the original keyboard layout is Super here (Qt calls it Meta).
struct GlobalShortcut {
    QString name;
    QKeySequence defaultKeys;

    static const GlobalShortcut& captureMain();
    static const GlobalShortcut& recordRegion();
    static const GlobalShortcut& recordFullscreen();
    static QList<GlobalShortcut> all();
    // The default keys of the named shortcut; empty for an unknown name.
    static QKeySequence defaultKeysOf(const QString& name);
};
