#pragma once

// The D-Bus session bus of this process. Without an address and without the per-user bus at
// $XDG_RUNTIME_DIR/bus, libdbus (Qt) and GDBus (libsecret) would each autolaunch a bus daemon
// through dbus-launch, which then outlives us; the process runs without a bus instead, as when
// the bus is unreachable.
namespace SessionBus {
// Call first in main(), before anything may connect.
void preventAutolaunch();
// Whether a session bus can be reached without starting one.
bool isAvailable();
} // namespace SessionBus
