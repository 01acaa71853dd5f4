#include "Platform/DeflatePngEncoder.h"

#include "Platform/DeflateStreamScanner.h"
#include "Platform/QtPngEncoder.h"

#include <QIODevice>
#include <QImage>
#include <QThread>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <span>
#include <thread>
#include <vector>

namespace {

using Bytes = std::span<const std::uint8_t>;

struct Band {
    int firstRow = 0;
    int rowCount = 0;
    bool last = false;
    bool ok = false;
    std::vector<std::uint8_t> data; // raw deflate, byte-aligned and not final unless last
    std::uint32_t adler = 1;
    std::size_t rawSize = 0;
};

bool isDirectFormat(QImage::Format format)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_RGB888:
    case QImage::Format_RGBX8888:
    case QImage::Format_RGBA8888:
        return true;
    default:
        return false;
    }
}

// Copies one image row as R, G, B (and A) bytes.
void unpackRow(const QImage& image, int y, std::uint8_t* out, int channels)
{
    const int width = image.width();
    switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32: {
        const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb p = pixels[x];
            out[0] = std::uint8_t(qRed(p));
            out[1] = std::uint8_t(qGreen(p));
            out[2] = std::uint8_t(qBlue(p));
            if (channels == 4) {
                out[3] = std::uint8_t(qAlpha(p));
            }
            out += channels;
        }
        break;
    }
    case QImage::Format_RGBX8888:
        if (channels == 3) {
            const std::uint8_t* in = image.constScanLine(y);
            for (int x = 0; x < width; ++x, in += 4, out += 3) {
                std::memcpy(out, in, 3);
            }
            break;
        }
        [[fallthrough]];
    default:
        std::memcpy(out, image.constScanLine(y), std::size_t(width) * std::size_t(channels));
        break;
    }
}

inline unsigned magnitude(std::uint8_t value)
{
    return value < 128 ? value : 256u - value;
}

inline std::uint8_t paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Writes the filter type byte and the filtered row to `out`. `scratch` holds four rows.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, int length, int bpp, std::uint8_t* out,
               std::uint8_t* scratch)
{
    std::uint8_t* sub = scratch;
    std::uint8_t* up = scratch + length;
    std::uint8_t* average = scratch + 2 * length;
    std::uint8_t* paethRow = scratch + 3 * length;
    unsigned sums[5] = {};
    for (int i = 0; i < length; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int upperLeft = i >= bpp ? above[i - bpp] : 0;
        const int upper = above[i];
        const std::uint8_t value = row[i];
        sub[i] = std::uint8_t(value - left);
        up[i] = std::uint8_t(value - upper);
        average[i] = std::uint8_t(value - ((left + upper) >> 1));
        paethRow[i] = std::uint8_t(value - paeth(left, upper, upperLeft));
        sums[0] += magnitude(value);
        sums[1] += magnitude(sub[i]);
        sums[2] += magnitude(up[i]);
        sums[3] += magnitude(average[i]);
        sums[4] += magnitude(paethRow[i]);
    }
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (sums[f] < sums[best]) {
            best = f;
        }
    }
    out[0] = std::uint8_t(best);
    const std::uint8_t* chosen = best == 0 ? row : scratch + std::size_t(best - 1) * std::size_t(length);
    std::memcpy(out + 1, chosen, std::size_t(length));
}

void encodeBand(const QImage& image, int channels, int level, Band& band)
{
    const int length = image.width() * channels;
    const std::size_t stride = std::size_t(length) + 1;
    std::vector<std::uint8_t> raw(stride * std::size_t(band.rowCount));
    std::vector<std::uint8_t> rows(std::size_t(length) * 2, 0);
    std::vector<std::uint8_t> scratch(std::size_t(length) * 4);
    std::uint8_t* above = rows.data();
    std::uint8_t* current = rows.data() + length;
    if (band.firstRow > 0) {
        unpackRow(image, band.firstRow - 1, above, channels);
    }
    for (int r = 0; r < band.rowCount; ++r) {
        unpackRow(image, band.firstRow + r, current, channels);
        filterRow(current, above, length, channels, raw.data() + std::size_t(r) * stride, scratch.data());
        std::swap(above, current);
    }
    band.rawSize = raw.size();
    band.adler = libdeflate_adler32(1, raw.data(), raw.size());

    libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
    if (!compressor) {
        return;
    }
    const std::size_t bound = libdeflate_deflate_compress_bound(compressor, raw.size());
    band.data.resize(bound + 8);
    const std::size_t size =
        libdeflate_deflate_compress(compressor, raw.data(), raw.size(), band.data.data(), bound);
    libdeflate_free_compressor(compressor);
    if (!size) {
        return;
    }
    if (band.last) {
        band.data.resize(size);
        band.ok = true;
        return;
    }
    const auto layout = DeflateStreamScanner::scan(band.data.data(), size);
    if (!layout) {
        return;
    }
    std::uint8_t* bytes = band.data.data();
    bytes[layout->finalBlockBit >> 3] &= std::uint8_t(~(1u << (layout->finalBlockBit & 7)));
    // Close the band with an empty stored block: its three header bits (not final, stored) are
    // zero and it pads to a byte boundary, where the next band's first block begins.
    const std::size_t end = layout->endBit;
    const std::size_t aligned = (end + 3 + 7) / 8;
    std::fill(bytes + size, bytes + aligned, std::uint8_t(0));
    if (end & 7) {
        bytes[end >> 3] &= std::uint8_t((1u << (end & 7)) - 1);
    }
    band.data.resize(aligned);
    band.data.insert(band.data.end(), {0x00, 0x00, 0xff, 0xff});
    band.ok = true;
}

// Adler-32 of two concatenated pieces from the checksums of each (as zlib's adler32_combine).
std::uint32_t combineAdler(std::uint32_t first, std::uint32_t second, std::size_t secondLength)
{
    constexpr std::uint32_t base = 65521;
    const std::uint32_t remainder = std::uint32_t(secondLength % base);
    std::uint32_t sum1 = first & 0xffff;
    std::uint32_t sum2 = std::uint32_t((std::uint64_t(remainder) * sum1) % base);
    sum1 += (second & 0xffff) + base - 1;
    sum2 += ((first >> 16) & 0xffff) + ((second >> 16) & 0xffff) + base - remainder;
    if (sum1 >= base) {
        sum1 -= base;
    }
    if (sum1 >= base) {
        sum1 -= base;
    }
    if (sum2 >= (base << 1)) {
        sum2 -= (base << 1);
    }
    if (sum2 >= base) {
        sum2 -= base;
    }
    return sum1 | (sum2 << 16);
}

void putBigEndian(std::uint8_t* out, std::uint32_t value)
{
    out[0] = std::uint8_t(value >> 24);
    out[1] = std::uint8_t(value >> 16);
    out[2] = std::uint8_t(value >> 8);
    out[3] = std::uint8_t(value);
}

bool writeAll(QIODevice& device, Bytes bytes)
{
    return bytes.empty() || device.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
                                qint64(bytes.size());
}

bool writeChunk(QIODevice& device, const char* type, std::initializer_list<Bytes> pieces)
{
    std::size_t length = 0;
    for (Bytes piece : pieces) {
        length += piece.size();
    }
    if (length > 0x7fffffffu) {
        return false;
    }
    std::uint8_t head[8];
    putBigEndian(head, std::uint32_t(length));
    std::memcpy(head + 4, type, 4);
    std::uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    for (Bytes piece : pieces) {
        // libdeflate restarts the checksum when handed a null buffer.
        if (!piece.empty()) {
            crc = libdeflate_crc32(crc, piece.data(), piece.size());
        }
    }
    std::uint8_t tail[4];
    putBigEndian(tail, crc);
    if (!writeAll(device, head)) {
        return false;
    }
    for (Bytes piece : pieces) {
        if (!writeAll(device, piece)) {
            return false;
        }
    }
    return writeAll(device, tail);
}

int threadBudget(int requested)
{
    if (requested > 0) {
        return requested;
    }
    return std::clamp(QThread::idealThreadCount(), 1, 8);
}

} // namespace

bool DeflatePngEncoder::write(const QImage& original, QIODevice& device)
{
    if (original.isNull()) {
        return false;
    }
    if (original.pixelFormat().bitsPerPixel() > 32) {
        // Deep colour keeps its precision only through libpng's 16-bit path.
        return QtPngEncoder().write(original, device);
    }
    QImage image = original;
    if (!isDirectFormat(image.format())) {
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    }
    const int channels = image.hasAlphaChannel() ? 4 : 3;
    const int width = image.width();
    const int height = image.height();
    const qsizetype rawSize = qsizetype(height) * (qsizetype(width) * channels + 1);

    const int bandCount = int(std::clamp<qsizetype>(rawSize / std::max<qsizetype>(m_options.minBandBytes, 1),
                                                    1, std::min(threadBudget(m_options.maxThreads), height)));
    const int rowsPerBand = (height + bandCount - 1) / bandCount;
    std::vector<Band> bands;
    for (int row = 0; row < height; row += rowsPerBand) {
        Band band;
        band.firstRow = row;
        band.rowCount = std::min(rowsPerBand, height - row);
        bands.push_back(std::move(band));
    }
    bands.back().last = true;

    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 1; i < bands.size(); ++i) {
            workers.emplace_back([&, i] { encodeBand(image, channels, m_options.level, bands[i]); });
        }
        encodeBand(image, channels, m_options.level, bands[0]);
    }
    if (!std::all_of(bands.begin(), bands.end(), [](const Band& band) { return band.ok; })) {
        // Splicing failed (it should not): one band needs no splice.
        Band whole;
        whole.rowCount = height;
        whole.last = true;
        encodeBand(image, channels, m_options.level, whole);
        if (!whole.ok) {
            return false;
        }
        bands.clear();
        bands.push_back(std::move(whole));
    }

    std::uint32_t adler = bands[0].adler;
    for (std::size_t i = 1; i < bands.size(); ++i) {
        adler = combineAdler(adler, bands[i].adler, bands[i].rawSize);
    }

    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::uint8_t header[13];
    putBigEndian(header, std::uint32_t(width));
    putBigEndian(header + 4, std::uint32_t(height));
    header[8] = 8;                     // bits per sample
    header[9] = channels == 4 ? 6 : 2; // truecolour, with or without alpha
    header[10] = header[11] = header[12] = 0;
    static const std::uint8_t zlibHeader[2] = {0x78, 0x9c};
    std::uint8_t zlibTrailer[4];
    putBigEndian(zlibTrailer, adler);

    if (!writeAll(device, signature) || !writeChunk(device, "IHDR", {header})) {
        return false;
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
        const Bytes first = i == 0 ? Bytes(zlibHeader) : Bytes();
        const Bytes last = bands[i].last ? Bytes(zlibTrailer) : Bytes();
        if (!writeChunk(device, "IDAT", {first, Bytes(bands[i].data), last})) {
            return false;
        }
    }
    return writeChunk(device, "IEND", {});
}
