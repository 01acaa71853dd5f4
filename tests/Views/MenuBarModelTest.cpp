// What the tray menu shows in every state of the services it watches.
#include "Views/MenuBarModel.h"

#include <gtest/gtest.h>

namespace {

using Item = MenuBarModel::Item;
using Kind = MenuBarModel::Kind;
using State = MenuBarModel::State;

// One line per item: separators as "-", captions in brackets, submenus with their entries after
// "▸", small items with a trailing "(small)".
QStringList render(const QList<Item>& items)
{
    // Builds the flat text the expectations compare against, so a whole menu can be checked with
    // one list equality; the cases go through every Kind, and each item gives exactly one line.
    QStringList lines;
    for (const Item& item : items) {
        switch (item.kind) {
        case Kind::separator:
            lines.append(QStringLiteral("-"));
            break;
        case Kind::caption:
            lines.append(QLatin1Char('[') + item.title + QLatin1Char(']'));
            break;
        case Kind::submenu:
            // Recurses into the submenu and joins its rendered entries with " | ", so a nested
            // menu stays one line and its separators show as "-" between the bars, as in kDelayed.
            lines.append(item.title + QStringLiteral(" \u25B8 ") +
                         render(item.children).join(QStringLiteral(" | ")));
            break;
        case Kind::command:
            // The small flag is made visible only here, so a change in the flag alone still shows
            // up as a changed line.
            lines.append(item.small ? item.title + QStringLiteral(" (small)") : item.title);
            break;
        }
    }
    return lines;
}

// The base every state below copies: permission on and all three shortcuts set; any flag not
// assigned keeps the State default, and the "granted, nothing pending" case expects no extra group
// from those defaults.
State granted()
{
    State state;
    state.hasScreenCapturePermission = true;
    state.captureShortcut = QStringLiteral("Meta+Shift+1");
    state.recordRegionShortcut = QStringLiteral("Meta+Shift+R");
    state.recordFullscreenShortcut = QStringLiteral("Meta+Alt+Shift+R");
    return state;
}

// The delayed-capture submenu as render prints it: region, then fullscreen, then window, each as 3
// seconds then 5 seconds, with a separator between modes but none before or after.
const QString kDelayed =
    QStringLiteral("Capture with Delay \u25B8 3 seconds \u2192 Region | 5 seconds \u2192 Region | - | "
                   "3 seconds \u2192 Fullscreen | 5 seconds \u2192 Fullscreen | - | "
                   "3 seconds \u2192 Window | 5 seconds \u2192 Window");

// The default region title has the capture shortcut and its "then 1" suffix; the cleared-shortcut
// and held-shortcut cases pass their own title, since only that line changes for capture.
QStringList captureGroup(const QString& regionTitle = QStringLiteral("Capture Region  Meta+Shift+1 then 1"))
{
    // Every group ends with "-", so concatenating groups yields exactly one separator between
    // them.
    return {regionTitle,
            QStringLiteral("Capture Window"),
            QStringLiteral("Capture Fullscreen"),
            QStringLiteral("Capture Scroll"),
            kDelayed,
            QStringLiteral("-")};
}

// Record titles put two spaces between name and shortcut, the same layout recordLabel is checked
// for at the end of this file.
const QStringList kRecordGroup = {QStringLiteral("Record Region  Meta+Shift+R"),
                                  QStringLiteral("Record Fullscreen  Meta+Alt+Shift+R"), QStringLiteral("-")};
const QStringList kFileGroup = {QStringLiteral("Open Save Folder"), QStringLiteral("Show Library\u2026"),
                                QStringLiteral("Open Last Screenshot"),
                                QStringLiteral("Edit Last Screenshot\u2026"), QStringLiteral("-")};
const QStringList kGrantGroup = {QStringLiteral("Grant Screen Recording Access\u2026"), QStringLiteral("-")};
// "Later" is the one small command, shown as "Later (small)" by render.
const QStringList kRelaunchGroup = {QStringLiteral("Screen Recording enabled \u2014 relaunch to finish"),
                                    QStringLiteral("Later (small)"), QStringLiteral("-")};
const QStringList kStorageGroup = {QStringLiteral("\u26A0\uFE0E Storage full \u2014 free up cloud space"),
                                   QStringLiteral("-")};
// The second entry is a caption, the only caption kind the menu uses, as RulesHoldInEveryState
// checks.
const QStringList kTranslocatedGroup = {
    QStringLiteral("\u26A0\uFE0E Move Quillshot to Applications"),
    QStringLiteral(
        "[Quillshot is running from a quarantined location \u2014 drag the app to /Applications and "
        "reopen.]"),
    QStringLiteral("-")};

// Only the pending-update flag changes the tail; the Quit line is last in every expectation.
QStringList tail(bool pendingUpdate = false)
{
    return {QStringLiteral("Settings\u2026"),
            pendingUpdate ? QStringLiteral("Update Available \u2014 Install\u2026")
                          : QStringLiteral("Check for Updates\u2026"),
            QStringLiteral("-"), QStringLiteral("Quit Quillshot")};
}

// The name is streamed into the failure message so a failing row says which state broke.
struct Case {
    const char* name;
    State state;
    QStringList expected;
};

TEST(MenuBarModelTest, ContentOfEachState)
{
    // Each state copies granted() and changes one or a few fields, so each expected list differs
    // from the first case only in the groups those fields add, drop or rename.
    State notGranted = granted();
    notGranted.hasScreenCapturePermission = false;
    // needsRelaunch without permission: the expected list has the grant group and no relaunch
    // group, so permission gates the relaunch lines.
    State notGrantedButRelaunch = notGranted;
    notGrantedButRelaunch.needsRelaunch = true;
    State relaunch = granted();
    relaunch.needsRelaunch = true;
    State storageFull = granted();
    storageFull.storageFull = true;
    State translocatedAndFull = storageFull;
    translocatedAndFull.isTranslocated = true;
    State recording = granted();
    recording.isRecording = true;
    State update = granted();
    update.pendingUpdateAvailable = true;
    State noShortcuts = granted();
    noShortcuts.captureShortcut.clear();
    noShortcuts.recordRegionShortcut.clear();
    noShortcuts.recordFullscreenShortcut.clear();
    State heldElsewhere = granted();
    heldElsewhere.captureShortcutInUse = true;
    heldElsewhere.recordFullscreenShortcutInUse = true;
    // Starts from relaunch so permission stays on; with every other flag set the expected order is
    // translocated, relaunch, storage, capture, "Stop Recording" in place of the record group,
    // files, then the update tail.
    State everything = relaunch;
    everything.isTranslocated = true;
    everything.storageFull = true;
    everything.isRecording = true;
    everything.pendingUpdateAvailable = true;

    const Case cases[] = {
        {"granted, nothing pending", granted(), captureGroup() + kRecordGroup + kFileGroup + tail()},
        {"not granted", notGranted, captureGroup() + kRecordGroup + kFileGroup + kGrantGroup + tail()},
        {"not granted hides the relaunch lines", notGrantedButRelaunch,
         captureGroup() + kRecordGroup + kFileGroup + kGrantGroup + tail()},
        {"granted while running", relaunch,
         kRelaunchGroup + captureGroup() + kRecordGroup + kFileGroup + tail()},
        {"storage full", storageFull, kStorageGroup + captureGroup() + kRecordGroup + kFileGroup + tail()},
        {"translocated comes first", translocatedAndFull,
         kTranslocatedGroup + kStorageGroup + captureGroup() + kRecordGroup + kFileGroup + tail()},
        {"recording", recording,
         captureGroup() + QStringList{QStringLiteral("Stop Recording"), QStringLiteral("-")} + kFileGroup +
             tail()},
        {"update waiting", update, captureGroup() + kRecordGroup + kFileGroup + tail(true)},
        {"shortcuts cleared", noShortcuts,
         captureGroup(QStringLiteral("Capture Region")) +
             QStringList{QStringLiteral("Record Region"), QStringLiteral("Record Fullscreen"),
                         QStringLiteral("-")} +
             kFileGroup + tail()},
        {"shortcuts another program holds", heldElsewhere,
         captureGroup(QStringLiteral("Capture Region  Meta+Shift+1 \u2014 in use by another program")) +
             QStringList{
                 QStringLiteral("Record Region  Meta+Shift+R"),
                 QStringLiteral("Record Fullscreen  Meta+Alt+Shift+R \u2014 in use by another program"),
                 QStringLiteral("-")} +
             kFileGroup + tail()},
        {"every line at once", everything,
         kTranslocatedGroup + kRelaunchGroup + kStorageGroup + captureGroup() +
             QStringList{QStringLiteral("Stop Recording"), QStringLiteral("-")} + kFileGroup + tail(true)},
    };
    // Lists compare by value, so order, separators and exact captions all count.
    for (const Case& c : cases) {
        EXPECT_EQ(render(MenuBarModel::items(c.state)), c.expected) << c.name;
    }
}

// Over every combination of the watched flags: the rules that hold whatever else is shown.
TEST(MenuBarModelTest, RulesHoldInEveryState)
{
    // Six flags give 2^6 = 64 states, one bit each; for example bits = 37 (1 + 4 + 32) sets
    // translocated, needsRelaunch and pendingUpdate with permission off, so no relaunch line may
    // appear.
    for (int bits = 0; bits < 64; ++bits) {
        State state = granted();
        state.isTranslocated = bits & 1;
        state.hasScreenCapturePermission = bits & 2;
        state.needsRelaunch = bits & 4;
        state.storageFull = bits & 8;
        state.isRecording = bits & 16;
        state.pendingUpdateAvailable = bits & 32;
        const QList<Item> items = MenuBarModel::items(state);
        const QStringList lines = render(items);
        // Attaches the rendered menu to every failure in this pass, since the bit value alone is
        // hard to read back.
        SCOPED_TRACE(lines.join(QLatin1Char('\n')).toStdString());

        // Separators close groups: never first, last or doubled.
        ASSERT_FALSE(items.isEmpty());
        EXPECT_NE(items.first().kind, Kind::separator);
        EXPECT_NE(items.last().kind, Kind::separator);
        // Starts at 1 so each item is compared with the one before it.
        for (qsizetype i = 1; i < items.size(); ++i) {
            EXPECT_FALSE(items[i].kind == Kind::separator && items[i - 1].kind == Kind::separator);
        }
        // Only the translocation note is a line that can't be chosen.
        for (const Item& item : items) {
            // A caption in any state where isTranslocated is false fails here.
            if (item.kind == Kind::caption) {
                EXPECT_TRUE(state.isTranslocated);
            }
        }
        EXPECT_EQ(lines.last(), QStringLiteral("Quit Quillshot"));
        // Each presence check is an equality, so a line must appear when its flag is set and must
        // be absent when it is not.
        EXPECT_EQ(lines.contains(kGrantGroup.first()), !state.hasScreenCapturePermission);
        // The relaunch line needs both flags, matching the "not granted hides the relaunch lines"
        // case.
        EXPECT_EQ(lines.contains(kRelaunchGroup.first()),
                  state.hasScreenCapturePermission && state.needsRelaunch);
        EXPECT_EQ(lines.contains(kStorageGroup.first()), state.storageFull);
        EXPECT_EQ(lines.contains(QStringLiteral("Stop Recording")), state.isRecording);
        EXPECT_EQ(lines.contains(kRecordGroup.first()), !state.isRecording);
        // Translocation is checked by position: its line must be first exactly when the flag is
        // set.
        EXPECT_EQ(lines.first() == kTranslocatedGroup.first(), state.isTranslocated);
    }
}

TEST(MenuBarModelTest, DelayedItemsCarryTheirSecondsAndMode)
{
    // Only command items are collected, so the separators between modes are skipped and the order
    // of seen follows the submenu.
    QList<std::pair<int, CaptureMode>> seen;
    for (const Item& item : MenuBarModel::delayedCaptureItems()) {
        if (item.kind == Kind::command) {
            EXPECT_EQ(item.command, MenuBarModel::Command::delayedCapture);
            seen.append({item.delaySeconds, item.delayMode});
        }
    }
    const QList<std::pair<int, CaptureMode>> expected = {
        {3, CaptureMode::region},     {5, CaptureMode::region}, {3, CaptureMode::fullscreen},
        {5, CaptureMode::fullscreen}, {3, CaptureMode::window}, {5, CaptureMode::window}};
    EXPECT_EQ(seen, expected);
}

TEST(MenuBarModelTest, ShortcutTitles)
{
    // An empty shortcut drops the suffix too, leaving the bare title.
    EXPECT_EQ(
        MenuBarModel::captureLabel(QStringLiteral("Capture Region"), QString(), QStringLiteral("then 1")),
        QStringLiteral("Capture Region"));
    // With a shortcut the layout is title, two spaces, shortcut, one space, suffix.
    EXPECT_EQ(MenuBarModel::captureLabel(QStringLiteral("Capture Region"), QStringLiteral("Ctrl+F1"),
                                         QStringLiteral("then 1")),
              QStringLiteral("Capture Region  Ctrl+F1 then 1"));
    // recordLabel takes no suffix; an empty shortcut again leaves the bare title.
    EXPECT_EQ(MenuBarModel::recordLabel(QStringLiteral("Record Region"), QString()),
              QStringLiteral("Record Region"));
    EXPECT_EQ(MenuBarModel::recordLabel(QStringLiteral("Record Region"), QStringLiteral("Meta+Shift+R")),
              QStringLiteral("Record Region  Meta+Shift+R"));
}

} // namespace
