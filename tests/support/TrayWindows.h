#pragma once

#include <QPoint>
#include <QString>

#include <optional>

// What a user sees of the app's tray item on an X display, read from outside with xwininfo: its
// icon docked in trayer's panel, or a window of the app standing in for it.
namespace TrayWindows {
bool hasPanel(const QString& display);
bool appIconDocked(const QString& display);
// The app's window titled "Quillshot" that stands in for the tray item, mapped.
bool standInWindowShown(const QString& display);
// The middle of the app's icon in trayer's panel, in root coordinates; none while it is not docked.
std::optional<QPoint> appIconCenter(const QString& display);
} // namespace TrayWindows
