#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>

// Packs named buffers into a classic, uncompressed ZIP archive in memory: local records, a
// central directory and the end record, with no ZIP64, data descriptors, extra fields, comments
// or encryption. Names go in as UTF-8 without the UTF-8 flag and every entry carries a zero
// modification time and date.
class ZipWriter {
public:
    struct Entry {
        QString name;
        QByteArray data;
    };

    // Throws ZipWriterError for input beyond what the classic format can hold (a name over 65535
    // bytes, data of 4 GiB or more, more than 65535 entries, offsets past 32 bits).
    static QByteArray makeArchive(const QList<Entry>& entries);

    // The CRC-32 of ZIP and zlib; empty input gives 0.
    static std::uint32_t crc32(const QByteArray& data);

    ZipWriter() = delete;
};
