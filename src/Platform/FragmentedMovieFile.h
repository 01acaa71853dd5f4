#pragma once

#include <QString>

#include <functional>

// The movie writer's files are fragmented MP4/QuickTime: a header ("ftyp", "moov" without
// samples but announcing fragments with "mvex"), then one "moof" index and its "mdat" samples per
// fragment. A writer that died (full disk, crash, kill) leaves a file whose last fragment is cut
// off part-way; players refuse such a file, but everything up to the last complete fragment is a
// valid movie. Any other layout, an unfragmented movie above all, is not one of these files.
class FragmentedMovieFile {
public:
    struct Cut {
        enum class Kind {
            // Not a movie this writer made (no header, a damaged one, or one that is not
            // fragmented): left as it is.
            notAMovie,
            // A header but no complete fragment: the file holds no picture.
            noFrames,
            // Already ends after a complete fragment (or its index); nothing was removed.
            whole,
            // Shortened to its last complete fragment.
            cut,
        };
        Kind kind = Kind::notAMovie;
        // The names the file has: a hard link elsewhere shares its bytes.
        qint64 links = 1;
        qint64 originalBytes = 0;
        qint64 keptBytes = 0;
        int fragments = 0;
        // Why the file could not be read or shortened; empty otherwise. A cut that failed keeps
        // its kind and leaves the file as it was.
        QString error;
        // The copy was stopped on request (error says so too), and nothing of it is left.
        bool stopped = false;

        bool hasFrames() const { return kind == Kind::whole || kind == Kind::cut; }
    };

    // Where the file's last complete fragment ends, without changing it.
    static Cut inspect(const QString& path);
    // Shortens the file to its last complete fragment. A file that is not such a movie, holds no
    // complete fragment, or has other names (hard links) is not touched.
    static Cut cutAtLastCompleteFragment(const QString& path);
    // Asked between the pieces of a copy; true stops it there.
    using StopCheck = std::function<bool()>;
    // Writes the file up to its last complete fragment into a new file at `destination` and
    // flushes it to the disk, leaving the file as it is: the way to keep a movie with other names.
    // Nothing is written when the file holds no complete fragment; a destination that exists
    // fails the copy, and a copy that fails or is stopped part-way is removed. While it is being
    // written the destination is locked (FileWriteLock), so another process can tell a copy under
    // way from one that a killed process left behind.
    static Cut copyUpToLastCompleteFragment(const QString& path, const QString& destination,
                                            const StopCheck& stopRequested = {});
};
