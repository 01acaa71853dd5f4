#include "Platform/FragmentedMovieFile.h"

#include "Platform/DurableFile.h"
#include "Platform/FileWriteLock.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/stat.h>

namespace {

using Cut = FragmentedMovieFile::Cut;

// A stop is looked at after each piece of a copy.
constexpr qint64 kCopyPiece = 1 << 20;
// How far the copy's writes run ahead of the disk.
constexpr qint64 kWriteBackWindow = 8 << 20;

struct Box {
    QByteArray type;
    qint64 start = 0;
    qint64 end = 0;
    qint64 headerSize = 8;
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
    return Box{QByteArray(header.data() + 4, 4), offset, offset + qint64(size), headerSize};
}

// Whether the index announces fragments ("mvex"): the writer's files always do, while a movie
// whose samples are all listed in its index (a finished, unfragmented one) does not.
bool announcesFragments(QFile& file, const Box& movie)
{
    qint64 offset = movie.start + movie.headerSize;
    while (offset < movie.end) {
        const std::optional<Box> child = readBox(file, offset, movie.end);
        if (!child || child->end > movie.end) {
            return false;
        }
        if (child->type == "mvex") {
            return true;
        }
        offset = child->end;
    }
    return false;
}

Cut inspectOpen(QFile& file)
{
    Cut result;
    const qint64 size = file.size();
    result.originalBytes = size;
    struct stat info = {};
    if (::fstat(file.handle(), &info) == 0) {
        result.links = qint64(info.st_nlink);
    }
    qint64 offset = 0;
    bool sawFileType = false;
    bool sawMovie = false;
    // Start of an index still waiting for its samples.
    std::optional<qint64> openFragment;
    qint64 keep = 0;
    while (offset < size) {
        const std::optional<Box> box = readBox(file, offset, size);
        if (!box) {
            break;
        }
        if (sawMovie && !openFragment && box->type == "mdat") {
            // Samples outside a fragment, cut off or not: not how the writer lays out a movie,
            // and what they hold can't be told from here.
            return result;
        }
        if (box->end > size) {
            break;
        }
        if (!sawFileType) {
            if (box->type != "ftyp") {
                return result;
            }
            sawFileType = true;
        } else if (box->type == "moov") {
            if (sawMovie || !announcesFragments(file, *box)) {
                return result;
            }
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
            ++result.fragments;
            keep = box->end;
            openFragment.reset();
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
    if (result.links > 1) {
        result.error = QStringLiteral("it has other names (hard links), which a cut would shorten too");
        return result;
    }
    // Shortening needs no free space, so it works on the full disk that cut the movie off.
    if (!file.resize(result.keptBytes) || !file.flush()) {
        result.error = file.errorString();
    }
    return result;
}

FragmentedMovieFile::Cut FragmentedMovieFile::copyUpToLastCompleteFragment(const QString& path,
                                                                           const QString& destination,
                                                                           const StopCheck& stopRequested)
{
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly)) {
        Cut result;
        result.error = source.errorString();
        return result;
    }
    Cut result = inspectOpen(source);
    if (!result.hasFrames()) {
        return result;
    }
    const std::unique_ptr<FileWriteLock> lock = FileWriteLock::create(destination, nullptr, &result.error);
    if (!lock) {
        return result;
    }
    // The lock made the file; nobody else writes a name that was free a moment ago.
    QFile copy(destination);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::ExistingOnly)) {
        result.error = copy.errorString();
        QFile::remove(destination);
        return result;
    }
    // The movie's own permissions, not whatever the process mask is at this moment: a library on
    // another thread may have narrowed it for a while (the sound server's client does).
    struct stat original = {};
    if (::fstat(source.handle(), &original) == 0) {
        ::fchmod(copy.handle(), original.st_mode & 07777);
    }
    if (!source.seek(0)) {
        result.error = source.errorString();
    }
    qint64 copied = 0;
    qint64 writingBackFrom = 0;
    qint64 writtenBackTo = 0;
    while (result.error.isEmpty() && copied < result.keptBytes) {
        if (stopRequested && stopRequested()) {
            result.stopped = true;
            result.error = QStringLiteral("the copy was stopped");
            break;
        }
        const QByteArray piece = source.read(std::min<qint64>(result.keptBytes - copied, kCopyPiece));
        if (piece.isEmpty()) {
            result.error = source.errorString();
        } else if (copy.write(piece) != piece.size()) {
            result.error = copy.errorString();
        }
        copied += piece.size();
        if (copied - writingBackFrom >= kWriteBackWindow && copy.flush()) {
            // The copy's pages go to the disk as it goes, a window behind: the final flush, and a
            // stop, never wait for a whole movie that only reached the page cache.
            ::sync_file_range(copy.handle(), writingBackFrom, copied - writingBackFrom,
                              SYNC_FILE_RANGE_WRITE);
            // (A length of 0 would mean "to the end of the file".)
            if (writingBackFrom > writtenBackTo) {
                ::sync_file_range(copy.handle(), writtenBackTo, writingBackFrom - writtenBackTo,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                      SYNC_FILE_RANGE_WAIT_AFTER);
            }
            writtenBackTo = writingBackFrom;
            writingBackFrom = copied;
        }
    }
    if (result.error.isEmpty() && !DurableFile::syncAndClose(copy)) {
        result.error = copy.errorString();
    }
    if (!result.error.isEmpty()) {
        copy.close();
        QFile::remove(destination);
    }
    return result;
}
