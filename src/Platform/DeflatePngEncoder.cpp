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
#include <memory>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Bytes = std::span<const std::uint8_t>;

struct Band {
    int firstRow = 0;
    int rowCount = 0;
    bool last = false;
    bool ok = false;
    // Raw deflate, byte-aligned and not final unless last.
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    Bytes bytes() const { return {data.get(), size}; }
    void keep(const std::uint8_t* compressed, std::size_t length)
    {
        data = std::make_unique_for_overwrite<std::uint8_t[]>(length);
        std::memcpy(data.get(), compressed, length);
        size = length;
        ok = true;
    }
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

// |x| of a filtered byte read as signed, as libpng's heuristic counts it; min(x, -x) lets the
// compiler use byte-wise vector minimum.
inline unsigned magnitude(std::uint8_t value)
{
    return std::min<std::uint8_t>(value, std::uint8_t(-value));
}

// The filter loops below are kept separate and free of branches so the compiler turns each into
// vector code: filtering every row five ways is a large share of the encoder's work.
unsigned filterNone(const std::uint8_t* row, int length)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) {
        sum += magnitude(row[i]);
    }
    return sum;
}

unsigned filterSub(const std::uint8_t* row, int length, int bpp, std::uint8_t* out)
{
    unsigned sum = 0;
    for (int i = 0; i < bpp; ++i) {
        out[i] = row[i];
        sum += magnitude(out[i]);
    }
    for (int i = bpp; i < length; ++i) {
        out[i] = std::uint8_t(row[i] - row[i - bpp]);
        sum += magnitude(out[i]);
    }
    return sum;
}

unsigned filterUp(const std::uint8_t* row, const std::uint8_t* above, int length, std::uint8_t* out)
{
    unsigned sum = 0;
    for (int i = 0; i < length; ++i) {
        out[i] = std::uint8_t(row[i] - above[i]);
        sum += magnitude(out[i]);
    }
    return sum;
}

unsigned filterAverage(const std::uint8_t* row, const std::uint8_t* above, int length, int bpp,
                       std::uint8_t* out)
{
    unsigned sum = 0;
    for (int i = 0; i < bpp; ++i) {
        out[i] = std::uint8_t(row[i] - (above[i] >> 1));
        sum += magnitude(out[i]);
    }
    for (int i = bpp; i < length; ++i) {
        out[i] = std::uint8_t(row[i] - ((unsigned(row[i - bpp]) + above[i]) >> 1));
        sum += magnitude(out[i]);
    }
    return sum;
}

unsigned filterPaeth(const std::uint8_t* row, const std::uint8_t* above, int length, int bpp,
                     std::uint8_t* out)
{
    unsigned sum = 0;
    // With nothing to the left the predictor is the byte above.
    for (int i = 0; i < bpp; ++i) {
        out[i] = std::uint8_t(row[i] - above[i]);
        sum += magnitude(out[i]);
    }
    // 16-bit arithmetic is enough (|a + b - 2c| <= 510) and doubles the vector lanes.
    for (int i = bpp; i < length; ++i) {
        const std::int16_t a = row[i - bpp];
        const std::int16_t b = above[i];
        const std::int16_t c = above[i - bpp];
        const std::int16_t pa = std::int16_t(std::abs(b - c));
        const std::int16_t pb = std::int16_t(std::abs(a - c));
        const std::int16_t pc = std::int16_t(std::abs(a + b - 2 * c));
        const std::int16_t predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        out[i] = std::uint8_t(row[i] - predictor);
        sum += magnitude(out[i]);
    }
    return sum;
}

// Writes the filter type byte and the filtered row to `out`. `scratch` holds four rows.
void filterRow(const std::uint8_t* row, const std::uint8_t* above, int length, int bpp, std::uint8_t* out,
               std::uint8_t* scratch)
{
    std::uint8_t* candidates[5] = {nullptr, scratch, scratch + length, scratch + 2 * length,
                                   scratch + 3 * length};
    const unsigned sums[5] = {
        filterNone(row, length),
        filterSub(row, length, bpp, candidates[1]),
        filterUp(row, above, length, candidates[2]),
        filterAverage(row, above, length, bpp, candidates[3]),
        filterPaeth(row, above, length, bpp, candidates[4]),
    };
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (sums[f] < sums[best]) {
            best = f;
        }
    }
    out[0] = std::uint8_t(best);
    std::memcpy(out + 1, best == 0 ? row : candidates[best], std::size_t(length));
}

// What one thread needs for its bands, made once per encode and left uninitialised: large fresh
// buffers cost a page fault per 4 KiB on first touch (and a process-wide lock in the kernel),
// which measured as much as the filtering itself.
struct BandWorker {
    BandWorker(int level, int length, std::size_t maxRawSize)
        : compressor(libdeflate_alloc_compressor(level))
        , raw(std::make_unique_for_overwrite<std::uint8_t[]>(maxRawSize))
        , bound(compressor ? libdeflate_deflate_compress_bound(compressor, maxRawSize) : 0)
        , compressed(std::make_unique_for_overwrite<std::uint8_t[]>(bound + 8)) // + closing stored block
        , rows(std::size_t(length) * 2)
        , scratch(std::size_t(length) * 4)
    {
    }
    ~BandWorker()
    {
        if (compressor) {
            libdeflate_free_compressor(compressor);
        }
    }
    BandWorker(const BandWorker&) = delete;
    BandWorker& operator=(const BandWorker&) = delete;

    libdeflate_compressor* compressor;
    std::unique_ptr<std::uint8_t[]> raw;
    std::size_t bound;
    std::unique_ptr<std::uint8_t[]> compressed;
    std::vector<std::uint8_t> rows;
    std::vector<std::uint8_t> scratch;
};

void encodeBand(const QImage& image, int channels, BandWorker& worker, Band& band)
{
    if (!worker.compressor) {
        return;
    }
    const int length = image.width() * channels;
    const std::size_t stride = std::size_t(length) + 1;
    const std::size_t rawSize = stride * std::size_t(band.rowCount);
    std::uint8_t* raw = worker.raw.get();
    std::uint8_t* above = worker.rows.data();
    std::uint8_t* current = worker.rows.data() + length;
    if (band.firstRow > 0) {
        unpackRow(image, band.firstRow - 1, above, channels);
    } else {
        std::fill(above, above + length, std::uint8_t(0));
    }
    for (int r = 0; r < band.rowCount; ++r) {
        unpackRow(image, band.firstRow + r, current, channels);
        filterRow(current, above, length, channels, raw + std::size_t(r) * stride, worker.scratch.data());
        std::swap(above, current);
    }
    band.rawSize = rawSize;
    band.adler = libdeflate_adler32(1, raw, rawSize);

    std::uint8_t* bytes = worker.compressed.get();
    const std::size_t size =
        libdeflate_deflate_compress(worker.compressor, raw, rawSize, bytes, worker.bound);
    if (!size) {
        return;
    }
    if (band.last) {
        band.keep(bytes, size);
        return;
    }
    const auto layout = DeflateStreamScanner::scan(bytes, size);
    if (!layout) {
        return;
    }
    bytes[layout->finalBlockBit >> 3] &= std::uint8_t(~(1u << (layout->finalBlockBit & 7)));
    // Close the band with an empty stored block: its three header bits (not final, stored) are
    // zero and it pads to a byte boundary, where the next band's first block begins.
    const std::size_t end = layout->endBit;
    const std::size_t aligned = (end + 3 + 7) / 8;
    if (aligned > size) {
        std::fill(bytes + size, bytes + aligned, std::uint8_t(0));
    }
    if (end & 7) {
        bytes[end >> 3] &= std::uint8_t((1u << (end & 7)) - 1);
    }
    static const std::uint8_t emptyStoredLength[4] = {0x00, 0x00, 0xff, 0xff};
    std::memcpy(bytes + aligned, emptyStoredLength, 4);
    band.keep(bytes, aligned + 4);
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

    const qsizetype stride = qsizetype(width) * channels + 1;
    const int rowsPerBand = int(std::clamp<qsizetype>(m_options.bandBytes / stride, 1, height));
    std::vector<Band> bands;
    for (int row = 0; row < height; row += rowsPerBand) {
        Band band;
        band.firstRow = row;
        band.rowCount = std::min(rowsPerBand, height - row);
        bands.push_back(std::move(band));
    }
    bands.back().last = true;

    // Thread t takes bands t, t + threads, …: costly regions (photos) spread over all threads.
    const int threads = std::min(threadBudget(m_options.maxThreads), int(bands.size()));
    const auto work = [&](int first) {
        BandWorker worker(m_options.level, width * channels, std::size_t(rowsPerBand) * std::size_t(stride));
        for (std::size_t i = std::size_t(first); i < bands.size(); i += std::size_t(threads)) {
            encodeBand(image, channels, worker, bands[i]);
        }
    };
    {
        std::vector<std::jthread> workers;
        std::vector<int> unstarted;
        for (int t = 1; t < threads; ++t) {
            try {
                workers.emplace_back(work, t);
            } catch (const std::system_error&) {
                // A process at its limit of threads (a quit's save on a machine that has run out)
                // still encodes: this thread takes those bands as well.
                unstarted.push_back(t);
            }
        }
        work(0);
        for (const int t : unstarted) {
            work(t);
        }
    }
    if (!std::all_of(bands.begin(), bands.end(), [](const Band& band) { return band.ok; })) {
        // Splicing failed (it should not): one band needs no splice.
        Band whole;
        whole.rowCount = height;
        whole.last = true;
        BandWorker worker(m_options.level, width * channels, std::size_t(height) * std::size_t(stride));
        encodeBand(image, channels, worker, whole);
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
        if (!writeChunk(device, "IDAT", {first, bands[i].bytes(), last})) {
            return false;
        }
    }
    return writeChunk(device, "IEND", {});
}
