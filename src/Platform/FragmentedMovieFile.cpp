#include "Platform/FragmentedMovieFile.h"

#include <QFile>

#include <array>
#include <limits>
#include <optional>

namespace {

using Cut = FragmentedMovieFile::Cut;

struct Box {
    QByteArray type;
    qint64 start = 0;
    qint64 end = 0;
};

quint64 bigEndian(const char* bytes, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | quint8(bytes[i]);
    }
    return value;
}

// The box at the offset; none when its header is cut off or makes no sense. Its end may lie past
// the end of the file.
std::optional<Box> readBox(QFile& file, qint64 offset, qint64 fileSize)
{
    std::array<char, 16> header{};
    if (offset + 8 > fileSize || !file.seek(offset) || file.read(header.data(), 8) != 8) {
        return std::nullopt;
    }
    quint64 size = bigEndian(header.data(), 4);
    qint64 headerSize = 8;
    if (size == 1) {
        if (offset + 16 > fileSize || file.read(header.data() + 8, 8) != 8) {
            return std::nullopt;
        }
        size = bigEndian(header.data() + 8, 8);
        headerSize = 16;
    } else if (size == 0) {
        // "To the end of the file": the writer never writes it, and a box whose end is unknown
        // cannot be told complete.
        return std::nullopt;
    }
    if (size < quint64(headerSize) || size > quint64(std::numeric_limits<qint64>::max() - offset)) {
        return std::nullopt;
    }
    return Box{QByteArray(header.data() + 4, 4), offset, offset + qint64(size)};
}

Cut inspectOpen(QFile& file)
{
    Cut result;
    const qint64 size = file.size();
    result.originalBytes = size;
    qint64 offset = 0;
    bool sawFileType = false;
    bool sawMovie = false;
    // Start of an index still waiting for its samples.
    std::optional<qint64> openFragment;
    qint64 keep = 0;
    while (offset < size) {
        const std::optional<Box> box = readBox(file, offset, size);
        if (!box || box->end > size) {
            break;
        }
        if (!sawFileType) {
            if (box->type != "ftyp") {
                return result;
            }
            sawFileType = true;
        } else if (box->type == "moov") {
            sawMovie = true;
            keep = box->end;
        } else if (!sawMovie) {
            // Nothing but small boxes may come between the file type and the index.
            if (box->type != "free" && box->type != "skip" && box->type != "wide") {
                return result;
            }
        } else if (box->type == "moof") {
            openFragment = box->start;
        } else if (box->type == "mdat") {
            if (openFragment) {
                ++result.fragments;
                keep = box->end;
                openFragment.reset();
            }
        } else if (!openFragment) {
            // The random-access index a finished movie ends with, or padding.
            keep = box->end;
        }
        offset = box->end;
    }
    if (!sawMovie) {
        return result;
    }
    result.keptBytes = keep;
    if (result.fragments == 0) {
        result.kind = Cut::Kind::noFrames;
    } else {
        result.kind = keep == size ? Cut::Kind::whole : Cut::Kind::cut;
    }
    return result;
}

} // namespace

FragmentedMovieFile::Cut FragmentedMovieFile::inspect(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        Cut result;
        result.error = file.errorString();
        return result;
    }
    return inspectOpen(file);
}

FragmentedMovieFile::Cut FragmentedMovieFile::cutAtLastCompleteFragment(const QString& path)
{
    QFile file(path);
    // A file that is gone stays gone: opening for writing would create it empty.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) {
        Cut result;
        result.error = file.errorString();
        return result;
    }
    Cut result = inspectOpen(file);
    if (result.kind != Cut::Kind::cut) {
        return result;
    }
    // Shortening needs no free space, so it works on the full disk that cut the movie off.
    if (!file.resize(result.keptBytes) || !file.flush()) {
        result.error = file.errorString();
    }
    return result;
}
