#pragma once

#include "Platform/MediaTime.h"

// The one clock every recording time stamp is taken on: screen grabs, audio buffers and the
// writer's watchdogs. Monotonic, unaffected by wall-clock changes, counting while suspended is
// not required (a recording pauses over sleep).
namespace MonotonicClock {

quint64 nanoseconds();
// Now, as a time in nanoseconds.
MediaTime now();

} // namespace MonotonicClock
