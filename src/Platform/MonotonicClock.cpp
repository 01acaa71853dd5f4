/*
 * Reads CLOCK_MONOTONIC as nanoseconds, either raw or as a MediaTime on a 1e9 timescale.
 */
#include "Platform/MonotonicClock.h"

#include <ctime>

namespace MonotonicClock {

quint64 nanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return quint64(ts.tv_sec) * 1000000000ull + quint64(ts.tv_nsec);
}

MediaTime now()
{
    return {qint64(nanoseconds()), 1000000000};
}

} // namespace MonotonicClock
