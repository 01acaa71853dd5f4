#pragma once

#include <functional>

// Turns SIGTERM, SIGINT and SIGHUP into a call on the main thread, so a polite kill quits the
// app through its event loop instead of cutting it off mid-write.
namespace TerminationSignals {
void install(std::function<void()> onTerminate);
}
