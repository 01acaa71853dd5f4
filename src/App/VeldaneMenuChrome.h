#pragma once

class QMenu;
class QMenuBar;

// Keeps the menus of the app's windows free of items that toolkits and desktop integrations
// slip in (dictation, emoji palette, writing tools, autofill, services, a Format menu) and of
// stray separators. Main thread only.
namespace VeldaneMenuChrome {
// Tidies every window's menu bar now, on the next turn of the event loop and 0.4 s later, and
// again each time the app becomes active; each menu is tidied again whenever it is about to open.
void installSanitizer();
// One pass over the menu bars of all top-level windows.
void sanitizeNow();
// One pass over one menu bar: drops a top-level "Format" menu, hooks and strips the others.
void sanitizeMenuBar(QMenuBar* menuBar);
// Removes the items whose title starts with a junk prefix, then tidies the separators. Only
// this menu, not its submenus.
void stripJunk(QMenu* menu);
// No leading or trailing separator, never two in a row.
void tidySeparators(QMenu* menu);
} // namespace VeldaneMenuChrome
