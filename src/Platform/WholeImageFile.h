#pragma once

#include <QString>

// Whether a file holds a whole PNG or JPEG, from its first byte to its last: what a save cut short
// left may be the complete image or any start of it. The file's structure is walked in pieces as
// it is read, never all in memory and never decoded, so a screenshot of a hundred megabytes costs
// one read of it.
//
// PNG: the signature, then chunks whose lengths fit the file and whose checksums (CRC-32) hold,
// IHDR first, at least one IDAT, and IEND last. JPEG: SOI, then marker segments whose lengths fit
// the file, a frame and at least one scan, whose entropy-coded data runs to the next marker (a
// stuffed 0xFF 0x00 and restart markers belong to it), and EOI last.
namespace WholeImageFile {

enum class Format { png, jpeg };

enum class Verdict {
    whole,
    // Ends early, or holds something else than one image of the format.
    notWhole,
    // Could not be read to the end (the reason goes to `error`): nothing can be said of it.
    unreadable,
};

Verdict check(const QString& path, Format format, QString* error = nullptr);

} // namespace WholeImageFile
