#pragma once

#include "Models/CaptureMode.h"

#include <QList>
#include <QString>

// What the tray menu shows for one state of the services it watches: its items, top to bottom,
// with their exact titles. Pure, so every state can be checked without a menu on screen.
class MenuBarModel {
public:
    enum class Command {
        none,
        revealApp,
        relaunch,
        dismissRelaunch,
        openStorageDashboard,
        captureRegion,
        captureWindow,
        captureFullscreen,
        captureScroll,
        delayedCapture,
        stopRecording,
        recordRegion,
        recordFullscreen,
        openSaveFolder,
        showLibrary,
        openLastScreenshot,
        editLastScreenshot,
        grantScreenRecording,
        openSettings,
        checkForUpdates,
        quit,
    };

    enum class Kind {
        command,
        // A line of explanation that can't be chosen.
        caption,
        separator,
        submenu,
    };

    struct Item {
        Kind kind = Kind::command;
        QString title;
        Command command = Command::none;
        // Drawn in the smaller caption font.
        bool small = false;
        // For delayedCapture.
        int delaySeconds = 0;
        CaptureMode delayMode = CaptureMode::region;
        QList<Item> children;

        bool operator==(const Item&) const = default;
    };

    // Everything the content depends on. Shortcut texts are the display text of each named
    // global shortcut, empty when the shortcut is not set.
    struct State {
        bool isTranslocated = false;
        bool hasScreenCapturePermission = false;
        bool needsRelaunch = false;
        bool storageFull = false;
        // A shortcut service exists and a recording runs or is paused.
        bool isRecording = false;
        bool pendingUpdateAvailable = false;
        QString captureShortcut;
        QString recordRegionShortcut;
        QString recordFullscreenShortcut;
        // Another program holds the shortcut, so pressing it does nothing here.
        bool captureShortcutInUse = false;
        bool recordRegionShortcutInUse = false;
        bool recordFullscreenShortcutInUse = false;

        bool operator==(const State&) const = default;
    };

    static QList<Item> items(const State& state);
    // The six entries of "Capture with Delay".
    static QList<Item> delayedCaptureItems();

    // "Capture Region  ⟨keys⟩ then 1"; the bare title when no shortcut is set.
    // "Capture Region  ⟨keys⟩ — in use by another program" when another program holds them.
    static QString captureLabel(const QString& title, const QString& shortcutText, const QString& suffix,
                                bool inUse = false);
    // "Record Region  ⟨keys⟩"; the bare title when no shortcut is set.
    static QString recordLabel(const QString& title, const QString& shortcutText, bool inUse = false);
    // The keys and the note that they do nothing here: "⟨keys⟩ — in use by another program".
    static QString inUseText(const QString& shortcutText);
};
