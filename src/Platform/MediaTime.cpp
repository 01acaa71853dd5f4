#include "Platform/MediaTime.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cmath>

MediaTime MediaTime::fromSeconds(double seconds, qint32 timescale) {
    return {qint64(std::llround(seconds * timescale)), timescale};
}

qint64 MediaTime::rescaled(qint32 otherTimescale) const {
    if (!isValid()) {
        return 0;
    }
    if (otherTimescale == timescale) {
        return value;
    }
    // Overflow-safe: nanosecond values times 90 kHz do not fit 64 bits.
    return av_rescale_rnd(value, otherTimescale, timescale, AV_ROUND_NEAR_INF);
}

MediaTime MediaTime::plus(qint64 ticks, qint32 tickTimescale) const {
    if (tickTimescale == timescale) {
        return {value + ticks, timescale};
    }
    return {value + av_rescale_rnd(ticks, timescale, tickTimescale, AV_ROUND_NEAR_INF), timescale};
}

int MediaTime::compare(const MediaTime& other) const {
    if (isValid() != other.isValid()) {
        return isValid() ? 1 : -1;
    }
    if (!isValid()) {
        return 0;
    }
    return av_compare_ts(value, AVRational{1, timescale}, other.value, AVRational{1, other.timescale});
}
