#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

// Reads a movie file with FFmpeg: what it holds, and one picture of it. Blocks while it reads and
// decodes, so call it off the main thread; any thread will do.
class MovieFileProbe {
public:
    struct Info {
        // Of the first video track; empty without one.
        QSize size;
        // Seconds; 0 when the file does not say.
        double durationSeconds = 0;
        bool hasVideo = false;
        bool hasAudio = false;
        // FFmpeg's codec names ("h264", "aac", "prores", "pcm_s16le"); empty without the track.
        QString videoCodec;
        QString audioCodec;
    };

    // None with *error set when the file cannot be opened as a movie (missing, truncated before
    // its index, not a movie at all).
    static std::optional<Info> probe(const QString& path, QString* error = nullptr);

    // The pictures per second of the first video track, as a viewer gets them: the intervals
    // between its first and last frame over the time they span. Reads the whole file without
    // decoding it; none with fewer than two frames.
    static std::optional<double> videoFrameRate(const QString& path);

    // The first picture shown at or after the given time, or the last one when the movie is
    // shorter; a null image when none can be decoded.
    static QImage frameNear(const QString& path, double seconds);
};
