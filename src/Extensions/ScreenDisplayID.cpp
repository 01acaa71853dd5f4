/*
 * Maps a Qt screen to its monitor id through DisplayServer, and finds the primary monitor's id,
 * falling back to the first monitor's.
 */
#include "Extensions/ScreenDisplayID.h"

#include <QScreen>

std::optional<quint32> displayID(const QScreen& screen, DisplayServer& display) {
    return display.monitorIDForScreen(screen);
}

quint32 mainDisplayID(DisplayServer& display) {
    const QList<DisplayServer::Monitor> monitors = display.monitors();
    for (const auto& monitor : monitors) {
        if (monitor.primary) {
            return monitor.id;
        }
    }
    return monitors.isEmpty() ? 0 : monitors.first().id;
}
