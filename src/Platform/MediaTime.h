#pragma once

#include <QtGlobal>

// A point on a media time line: value / timescale seconds. A timescale of 0 or less marks an
// invalid (non-numeric) time.
struct MediaTime {
    qint64 value = 0;
    qint32 timescale = 0;

    static MediaTime invalid() { return {}; }
    static MediaTime fromSeconds(double seconds, qint32 timescale = 1000000000);

    bool isValid() const { return timescale > 0; }
    double seconds() const { return isValid() ? double(value) / double(timescale) : 0.0; }
    // value in another timescale, rounded to the nearest tick.
    qint64 rescaled(qint32 otherTimescale) const;
    // This time advanced by ticks of another timescale; exact when that timescale is the same.
    MediaTime plus(qint64 ticks, qint32 tickTimescale) const;

    int compare(const MediaTime& other) const;
    bool operator==(const MediaTime& other) const { return compare(other) == 0; }
    bool operator<(const MediaTime& other) const { return compare(other) < 0; }
};
