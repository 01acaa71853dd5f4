/*
 * Builds the tray menu's content as plain Item values from a State snapshot, with no widgets
 * involved. items() appends in a fixed top-to-bottom order. It starts with attention lines
 * (running from a quarantined location, relaunch, storage full), each only when its flag is set.
 * Then come the capture block, the recording block, the file commands, an optional permission
 * line, settings, updates and quit. The helpers command, separator and delayed set only the fields
 * their kind uses and leave the rest at their defaults, so lists built from equal states compare
 * equal through Item's defaulted ==.
 */
#include "Views/MenuBarModel.h"

namespace {

using Item = MenuBarModel::Item;
using Kind = MenuBarModel::Kind;
using Command = MenuBarModel::Command;

// The warning sign asked for in its text form, so no desktop swaps in a coloured emoji.
const QString kWarning = QStringLiteral("\u26A0\uFE0E ");

// Leaves kind at its default, command, so each item built here can be chosen; small defaults to
// false, and in this file only the "Later" item passes true.
Item command(const QString& title, Command which, bool small = false)
{
    Item item;
    item.title = title;
    item.command = which;
    item.small = small;
    return item;
}

// A separator keeps command at none and an empty title; only its kind marks it.
Item separator()
{
    Item item;
    item.kind = Kind::separator;
    return item;
}

// Example: 3, region and "Region" give the title "3 seconds → Region". Every delayed entry shares
// Command::delayedCapture, so delaySeconds and delayMode are what tell the six apart.
Item delayed(int seconds, CaptureMode mode, const QString& target)
{
    Item item =
        command(QStringLiteral("%1 seconds \u2192 %2").arg(seconds).arg(target), Command::delayedCapture);
    item.delaySeconds = seconds;
    item.delayMode = mode;
    return item;
}

} // namespace

// Shared by both label helpers, so the capture and record lines word a held shortcut the same way.
QString MenuBarModel::inUseText(const QString& shortcutText)
{
    return shortcutText + QStringLiteral(" \u2014 in use by another program");
}

QString MenuBarModel::captureLabel(const QString& title, const QString& shortcutText, const QString& suffix,
                                   bool inUse)
{
    // Checked before inUse, so an unset shortcut shows the bare title even when it is flagged as
    // in use.
    if (shortcutText.isEmpty()) {
        return title;
    }
    if (inUse) {
        // The keys reach the other program, never the picker: no "then 1".
        return title + QStringLiteral("  ") + inUseText(shortcutText);
    }
    // Example: "Capture Region", "Ctrl+Shift+2", "then 1", not in use gives "Capture Region
    // Ctrl+Shift+2 then 1", with two spaces before the keys.
    return title + QStringLiteral("  ") + shortcutText + QLatin1Char(' ') + suffix;
}

QString MenuBarModel::recordLabel(const QString& title, const QString& shortcutText, bool inUse)
{
    if (shortcutText.isEmpty()) {
        return title;
    }
    // Same steps as captureLabel without a suffix: the in-use note goes after the keys instead of
    // the plain keys.
    return title + QStringLiteral("  ") + (inUse ? inUseText(shortcutText) : shortcutText);
}

// Region, fullscreen and window pairs of 3 and 5 seconds, with a separator between pairs: eight
// items, six of them commands.
QList<MenuBarModel::Item> MenuBarModel::delayedCaptureItems()
{
    return {
        delayed(3, CaptureMode::region, QStringLiteral("Region")),
        delayed(5, CaptureMode::region, QStringLiteral("Region")),
        separator(),
        delayed(3, CaptureMode::fullscreen, QStringLiteral("Fullscreen")),
        delayed(5, CaptureMode::fullscreen, QStringLiteral("Fullscreen")),
        separator(),
        delayed(3, CaptureMode::window, QStringLiteral("Window")),
        delayed(5, CaptureMode::window, QStringLiteral("Window")),
    };
}

// Each optional block ends with its own separator and holds at least one other item. A skipped
// block therefore never leaves two separators in a row, and the list never starts with one.
QList<MenuBarModel::Item> MenuBarModel::items(const State& state)
{
    QList<Item> items;

    if (state.isTranslocated) {
        items.append(
            command(kWarning + QStringLiteral("Move Quillshot to Applications"), Command::revealApp));
        Item note;
        note.kind = Kind::caption;
        note.small = true;
        note.title = QStringLiteral("Quillshot is running from a quarantined location \u2014 drag the app to "
                                    "/Applications and reopen.");
        items.append(note);
        items.append(separator());
    }

    // Shown only once the permission is granted; while it is missing, the grant line further down
    // appears instead, so the two never show together.
    if (state.hasScreenCapturePermission && state.needsRelaunch) {
        items.append(
            command(QStringLiteral("Screen Recording enabled \u2014 relaunch to finish"), Command::relaunch));
        items.append(command(QStringLiteral("Later"), Command::dismissRelaunch, true));
        items.append(separator());
    }

    if (state.storageFull) {
        items.append(command(kWarning + QStringLiteral("Storage full \u2014 free up cloud space"),
                             Command::openStorageDashboard));
        items.append(separator());
    }

    // Only Capture Region carries a shortcut in its title, with the suffix "then 1"; the other
    // capture commands keep plain titles.
    items.append(command(captureLabel(QStringLiteral("Capture Region"), state.captureShortcut,
                                      QStringLiteral("then 1"), state.captureShortcutInUse),
                         Command::captureRegion));
    items.append(command(QStringLiteral("Capture Window"), Command::captureWindow));
    items.append(command(QStringLiteral("Capture Fullscreen"), Command::captureFullscreen));
    items.append(command(QStringLiteral("Capture Scroll"), Command::captureScroll));
    Item delayedMenu;
    delayedMenu.kind = Kind::submenu;
    delayedMenu.title = QStringLiteral("Capture with Delay");
    delayedMenu.children = delayedCaptureItems();
    items.append(delayedMenu);
    items.append(separator());

    // While recording, the two record commands give way to a single stop item; otherwise their
    // titles show the record shortcuts.
    if (state.isRecording) {
        items.append(command(QStringLiteral("Stop Recording"), Command::stopRecording));
    } else {
        items.append(command(recordLabel(QStringLiteral("Record Region"), state.recordRegionShortcut,
                                         state.recordRegionShortcutInUse),
                             Command::recordRegion));
        items.append(command(recordLabel(QStringLiteral("Record Fullscreen"), state.recordFullscreenShortcut,
                                         state.recordFullscreenShortcutInUse),
                             Command::recordFullscreen));
    }
    items.append(separator());

    items.append(command(QStringLiteral("Open Save Folder"), Command::openSaveFolder));
    items.append(command(QStringLiteral("Show Library\u2026"), Command::showLibrary));
    items.append(command(QStringLiteral("Open Last Screenshot"), Command::openLastScreenshot));
    items.append(command(QStringLiteral("Edit Last Screenshot\u2026"), Command::editLastScreenshot));
    items.append(separator());

    if (!state.hasScreenCapturePermission) {
        items.append(
            command(QStringLiteral("Grant Screen Recording Access\u2026"), Command::grantScreenRecording));
        items.append(separator());
    }

    items.append(command(QStringLiteral("Settings\u2026"), Command::openSettings));
    // One item under one command; only its title reflects whether an update is pending.
    items.append(command(state.pendingUpdateAvailable
                             ? QStringLiteral("Update Available \u2014 Install\u2026")
                             : QStringLiteral("Check for Updates\u2026"),
                         Command::checkForUpdates));
    items.append(separator());
    items.append(command(QStringLiteral("Quit Quillshot"), Command::quit));
    return items;
}
