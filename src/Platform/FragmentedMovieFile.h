#pragma once

#include <QString>

// The movie writer's files are fragmented MP4/QuickTime: a header ("ftyp", "moov" without
// samples), then one "moof" index and its "mdat" samples per fragment. A writer that died (full
// disk, crash, kill) leaves a file whose last fragment is cut off part-way; players refuse such a
// file, but everything up to the last complete fragment is a valid movie.
class FragmentedMovieFile {
public:
    struct Cut {
        enum class Kind {
            // Not a movie this writer made (no header, or a damaged one): left as it is.
            notAMovie,
            // A header but no complete fragment: the file holds no picture.
            noFrames,
            // Already ends after a complete fragment (or its index); nothing was removed.
            whole,
            // Shortened to its last complete fragment.
            cut,
        };
        Kind kind = Kind::notAMovie;
        qint64 originalBytes = 0;
        qint64 keptBytes = 0;
        int fragments = 0;
        // Why the file could not be read or shortened; empty otherwise. A cut that failed keeps
        // its kind and leaves the file as it was.
        QString error;

        bool hasFrames() const { return kind == Kind::whole || kind == Kind::cut; }
    };

    // Where the file's last complete fragment ends, without changing it.
    static Cut inspect(const QString& path);
    // Shortens the file to its last complete fragment. A file that is not such a movie, or holds
    // no complete fragment, is not touched.
    static Cut cutAtLastCompleteFragment(const QString& path);
};
