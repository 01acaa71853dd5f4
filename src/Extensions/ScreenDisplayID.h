#pragma once

#include "Platform/DisplayServer.h"

#include <optional>

class QScreen;

// The display identifier of a Qt screen: the id of the monitor it shows. None when no monitor
// matches it (the screen went away, or this is not an X11 session).
std::optional<quint32> displayID(const QScreen& screen, DisplayServer& display = DisplayServer::standard());

// The primary monitor's identifier (the first monitor's when none is primary), 0 without
// monitors.
quint32 mainDisplayID(DisplayServer& display = DisplayServer::standard());
