/*
 * Builds the archive in one pass over two buffers. Each entry's local header and data go straight
 * into the archive, while its central record, pointing back at that header's offset, is collected
 * separately. The directory and end record are appended last, with every multi-byte field
 * little-endian. Size checks throw before any value is narrowed to a 16- or 32-bit field.
 */
#include "Utilities/ZipWriter.h"

#include "Utilities/ZipWriterError.h"

#include <array>
#include <limits>

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// 2.0: the lowest version that knows stored entries and folders.
constexpr std::uint16_t kVersion = 20;
constexpr std::uint16_t kStored = 0;
constexpr qint64 kMax32 = std::numeric_limits<std::uint32_t>::max();
constexpr qint64 kMax16 = std::numeric_limits<std::uint16_t>::max();

// Built once, on first use. Entry n is byte value n run through eight bit steps, which lets crc32
// process a whole byte per lookup.
const std::array<std::uint32_t, 256>& crcTable()
{
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> values{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            }
            values[n] = c;
        }
        return values;
    }();
    return table;
}

void appendLE(QByteArray& out, std::uint16_t value)
{
    out.append(char(value & 0xff));
    out.append(char((value >> 8) & 0xff));
}

void appendLE(QByteArray& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.append(char((value >> shift) & 0xff));
    }
}

} // namespace

std::uint32_t ZipWriter::crc32(const QByteArray& data)
{
    const auto& table = crcTable();
    // The CRC starts at all ones and is inverted at the end. With no bytes the two cancel, so an
    // empty input gives 0.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char byte : data) {
        crc = table[(crc ^ std::uint8_t(byte)) & 0xff] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

QByteArray ZipWriter::makeArchive(const QList<Entry>& entries)
{
    // The end record stores the entry count in 16-bit fields.
    if (entries.size() > kMax16) {
        throw ZipWriterError(ZipWriterError::Code::tooManyEntries);
    }

    QByteArray archive;
    QByteArray central;
    qint64 offset = 0;
    for (const Entry& entry : entries) {
        const QByteArray name = entry.name.toUtf8();
        if (name.size() > kMax16) {
            throw ZipWriterError(ZipWriterError::Code::nameTooLong);
        }
        if (entry.data.size() >= kMax32) {
            throw ZipWriterError(ZipWriterError::Code::entryTooLarge);
        }
        // This entry's local-header offset must fit the 32-bit field of its central record.
        if (offset > kMax32) {
            throw ZipWriterError(ZipWriterError::Code::archiveTooLarge);
        }
        const std::uint32_t crc = crc32(entry.data);
        const auto size = std::uint32_t(entry.data.size());
        const auto nameLength = std::uint16_t(name.size());

        QByteArray local;
        // The local header has 30 bytes of fixed fields, from the signature through the
        // extra-field length, before the name and data.
        local.reserve(30 + name.size() + entry.data.size());
        appendLE(local, kLocalSignature);
        appendLE(local, kVersion);
        appendLE(local, std::uint16_t(0)); // flags
        appendLE(local, kStored);
        appendLE(local, std::uint16_t(0)); // time
        appendLE(local, std::uint16_t(0)); // date
        appendLE(local, crc);
        // Stored entries are not compressed, so the compressed and uncompressed sizes are the same
        // value.
        appendLE(local, size);
        appendLE(local, size);
        appendLE(local, nameLength);
        appendLE(local, std::uint16_t(0)); // extra field length
        local.append(name);
        local.append(entry.data);
        archive.append(local);

        appendLE(central, kCentralSignature);
        appendLE(central, kVersion);         // made by
        appendLE(central, kVersion);         // needed to extract
        appendLE(central, std::uint16_t(0)); // flags
        appendLE(central, kStored);
        appendLE(central, std::uint16_t(0)); // time
        appendLE(central, std::uint16_t(0)); // date
        appendLE(central, crc);
        appendLE(central, size);
        appendLE(central, size);
        appendLE(central, nameLength);
        appendLE(central, std::uint16_t(0)); // extra field length
        appendLE(central, std::uint16_t(0)); // comment length
        appendLE(central, std::uint16_t(0)); // disk number start
        appendLE(central, std::uint16_t(0)); // internal attributes
        appendLE(central, std::uint32_t(0)); // external attributes
        appendLE(central, std::uint32_t(offset));
        central.append(name);

        // For example, a first entry "a.txt" holding 10 bytes takes 30 + 5 + 10 = 45 bytes, so the
        // second entry's header starts at offset 45.
        offset += local.size();
    }
    // The directory's offset and size must also fit the end record's 32-bit fields.
    if (offset > kMax32 || offset + central.size() > kMax32) {
        throw ZipWriterError(ZipWriterError::Code::archiveTooLarge);
    }

    // Taken before the directory is appended, so this is exactly where the directory begins.
    const auto centralOffset = std::uint32_t(archive.size());
    const auto centralSize = std::uint32_t(central.size());
    archive.append(central);
    appendLE(archive, kEndSignature);
    appendLE(archive, std::uint16_t(0)); // this disk
    appendLE(archive, std::uint16_t(0)); // disk of the central directory
    appendLE(archive, std::uint16_t(entries.size()));
    appendLE(archive, std::uint16_t(entries.size()));
    appendLE(archive, centralSize);
    appendLE(archive, centralOffset);
    appendLE(archive, std::uint16_t(0)); // comment length
    return archive;
}
