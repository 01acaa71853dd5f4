#include "Platform/MediaTime.h"

#include <cmath>

namespace {

__extension__ using Int128 = __int128;

// value × to / from, rounded to the nearest tick, halves away from zero. The product goes through
// 128 bits: nanosecond values times 90 kHz do not fit 64.
qint64 rescale(qint64 value, qint32 to, qint32 from)
{
    if (from <= 0) {
        return 0;
    }
    const Int128 product = static_cast<Int128>(value) * to;
    const Int128 half = from / 2;
    return static_cast<qint64>(product >= 0 ? (product + half) / from : -((-product + half) / from));
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, qint32 timescale)
{
    return {qint64(std::llround(seconds * timescale)), timescale};
}

qint64 MediaTime::rescaled(qint32 otherTimescale) const
{
    if (!isValid()) {
        return 0;
    }
    if (otherTimescale == timescale) {
        return value;
    }
    return rescale(value, otherTimescale, timescale);
}

MediaTime MediaTime::plus(qint64 ticks, qint32 tickTimescale) const
{
    if (tickTimescale == timescale) {
        return {value + ticks, timescale};
    }
    return {value + rescale(ticks, timescale, tickTimescale), timescale};
}

int MediaTime::compare(const MediaTime& other) const
{
    if (isValid() != other.isValid()) {
        return isValid() ? 1 : -1;
    }
    if (!isValid()) {
        return 0;
    }
    // value / timescale against other.value / other.timescale, exactly: both timescales are
    // positive.
    const Int128 mine = static_cast<Int128>(value) * other.timescale;
    const Int128 theirs = static_cast<Int128>(other.value) * timescale;
    return mine < theirs ? -1 : (mine > theirs ? 1 : 0);
}
