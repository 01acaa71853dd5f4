#pragma once

// Our panels (the mode picker, the countdown badge) bypass the window manager, so their going
// uncovers the windows below at once, and those need a moment to paint what was hidden: a grab
// at once would show a hole there. A command that looks at the screen right after one of them
// goes waits this long first.
inline constexpr int uncoverDelayMs = 150;
