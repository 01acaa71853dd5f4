#include "Platform/WholeImageFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The file as the walks ask for it, read a piece at a time into one buffer.
class Reader {
public:
    explicit Reader(int fd)
        : m_fd(fd)
        , m_buffer(64 * 1024)
    {
    }

    // False at the end of the file, or when a read failed (`error`).
    bool byte(std::uint8_t& out)
    {
        if (m_at == m_end && !fill()) {
            return false;
        }
        out = m_buffer[m_at++];
        return true;
    }

    bool bytes(std::uint8_t* out, std::size_t count)
    {
        return pass(count, [&out](const std::uint8_t* data, std::size_t size) {
            std::memcpy(out, data, size);
            out += size;
        });
    }

    // Hands the next `count` bytes to `take` as they come, piece by piece.
    template <typename Take> bool pass(std::uint64_t count, Take&& take)
    {
        while (count > 0) {
            if (m_at == m_end && !fill()) {
                return false;
            }
            const std::size_t size = std::size_t(std::min<std::uint64_t>(count, m_end - m_at));
            take(m_buffer.data() + m_at, size);
            m_at += size;
            count -= size;
        }
        return true;
    }

    bool skip(std::uint64_t count)
    {
        return pass(count, [](const std::uint8_t*, std::size_t) {});
    }

    // Reads on past the next byte of that value.
    bool skipPast(std::uint8_t value)
    {
        while (true) {
            if (m_at == m_end && !fill()) {
                return false;
            }
            const auto* found =
                static_cast<const std::uint8_t*>(std::memchr(m_buffer.data() + m_at, value, m_end - m_at));
            if (found) {
                m_at = std::size_t(found - m_buffer.data()) + 1;
                return true;
            }
            m_at = m_end;
        }
    }

    bool atEnd() { return m_at == m_end && !fill(); }

    // The system's error number when a read failed; 0 at a plain end.
    int error() const { return m_error; }

private:
    bool fill()
    {
        while (true) {
            const ssize_t count = ::read(m_fd, m_buffer.data(), m_buffer.size());
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                m_error = errno;
                return false;
            }
            m_at = 0;
            m_end = std::size_t(count);
            return count > 0;
        }
    }

    int m_fd;
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_end = 0;
    int m_error = 0;
};

std::uint32_t bigEndian(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

bool isChunkType(const std::uint8_t* type)
{
    return std::all_of(type, type + 4,
                       [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// Bytes after the end marker are never part of a save that went well: the writers end the file
// there, and after a write that failed one more byte may be written to learn the system's reason
// (DurableFile::writeFailureReason), just before the file is removed as a failed save, which the
// user was told of. Such a file is not taken for the image.
bool endsHere(Reader& in)
{
    return in.atEnd();
}

bool isWholePng(Reader& in)
{
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t head[8];
    if (!in.bytes(head, sizeof head) || std::memcmp(head, signature, sizeof signature) != 0) {
        return false;
    }
    bool first = true;
    bool hasData = false;
    while (true) {
        std::uint8_t chunk[8];
        if (!in.bytes(chunk, sizeof chunk)) {
            return false;
        }
        const std::uint32_t length = bigEndian(chunk);
        const std::uint8_t* type = chunk + 4;
        const bool header = std::memcmp(type, "IHDR", 4) == 0;
        if (length > 0x7fffffffu || !isChunkType(type) || header != first || (header && length != 13)) {
            return false;
        }
        first = false;
        std::uint32_t crc = libdeflate_crc32(0, type, 4);
        const bool read = in.pass(length, [&crc](const std::uint8_t* data, std::size_t size) {
            crc = libdeflate_crc32(crc, data, size);
        });
        std::uint8_t stored[4];
        if (!read || !in.bytes(stored, sizeof stored) || bigEndian(stored) != crc) {
            return false;
        }
        hasData = hasData || std::memcmp(type, "IDAT", 4) == 0;
        if (std::memcmp(type, "IEND", 4) == 0) {
            return length == 0 && hasData && endsHere(in);
        }
    }
}

// SOF0 to SOF15 but DHT (C4), JPG (C8) and DAC (CC).
bool isFrameMarker(std::uint8_t marker)
{
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

bool isRestartMarker(std::uint8_t marker)
{
    return marker >= 0xd0 && marker <= 0xd7;
}

// The code of a marker that starts here, after any fill bytes (0xFF) before it.
bool markerCode(Reader& in, std::uint8_t& code)
{
    std::uint8_t byte = 0;
    if (!in.byte(byte) || byte != 0xff) {
        return false;
    }
    do {
        if (!in.byte(byte)) {
            return false;
        }
    } while (byte == 0xff);
    code = byte;
    return true;
}

// Reads over a scan's entropy-coded data to the marker that ends it. In the data a 0xFF is
// followed by 0x00 (stuffing: the 0xFF is data) or by a restart marker, which both belong to the
// scan: only another code is a marker.
bool markerAfterScan(Reader& in, std::uint8_t& code)
{
    while (true) {
        if (!in.skipPast(0xff)) {
            return false;
        }
        std::uint8_t byte = 0;
        do {
            if (!in.byte(byte)) {
                return false;
            }
        } while (byte == 0xff);
        if (byte != 0x00 && !isRestartMarker(byte)) {
            code = byte;
            return true;
        }
    }
}

bool isWholeJpeg(Reader& in)
{
    constexpr std::uint8_t startOfImage = 0xd8;
    constexpr std::uint8_t endOfImage = 0xd9;
    constexpr std::uint8_t startOfScan = 0xda;
    std::uint8_t code = 0;
    if (!markerCode(in, code) || code != startOfImage || !markerCode(in, code)) {
        return false;
    }
    bool hasFrame = false;
    bool hasScan = false;
    while (true) {
        if (code == endOfImage) {
            return hasFrame && hasScan && endsHere(in);
        }
        if (code == startOfImage || code == 0x00) {
            return false;
        }
        // The markers without a segment: TEM, and restarts (outside a scan only by mistake).
        if (code == 0x01 || isRestartMarker(code)) {
            if (!markerCode(in, code)) {
                return false;
            }
            continue;
        }
        std::uint8_t length[2];
        if (!in.bytes(length, sizeof length)) {
            return false;
        }
        const int size = length[0] << 8 | length[1];
        if (size < 2 || !in.skip(std::uint64_t(size - 2))) {
            return false;
        }
        hasFrame = hasFrame || isFrameMarker(code);
        if (code != startOfScan) {
            if (!markerCode(in, code)) {
                return false;
            }
            continue;
        }
        if (!hasFrame) {
            return false;
        }
        hasScan = true;
        if (!markerAfterScan(in, code)) {
            return false;
        }
    }
}

} // namespace

WholeImageFile::Verdict WholeImageFile::check(const QString& path, Format format, QString* error)
{
    // Without blocking: a named pipe put at the path since it was listed must not hang the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        if (error) {
            *error = qt_error_string(errno);
        }
        return Verdict::unreadable;
    }
    struct stat info = {};
    const int failure = ::fstat(fd, &info) == 0 ? 0 : errno;
    if (failure != 0 || !S_ISREG(info.st_mode)) {
        if (error) {
            *error = failure != 0 ? qt_error_string(failure) : QStringLiteral("it is not a regular file");
        }
        ::close(fd);
        return Verdict::unreadable;
    }
    Reader in(fd);
    const bool whole = format == Format::png ? isWholePng(in) : isWholeJpeg(in);
    ::close(fd);
    if (in.error() != 0) {
        if (error) {
            *error = qt_error_string(in.error());
        }
        return Verdict::unreadable;
    }
    return whole ? Verdict::whole : Verdict::notWhole;
}
