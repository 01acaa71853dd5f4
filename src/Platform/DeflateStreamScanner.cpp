/*
 * Checks that a buffer holds one well-formed raw deflate stream and reports, in bits, where its
 * final block's header sits and where that block ends, without producing output. scan reads each
 * block header through BitReader. Stored blocks are skipped by their length. Fixed-code blocks
 * reuse one shared pair of HuffmanTables, and dynamic blocks first rebuild the tables with
 * readDynamicTables. skipCompressedBlock then walks symbols up to end-of-block, skipping extra
 * bits, and any malformed field or read past the data makes scan return empty.
 */
#include "Platform/DeflateStreamScanner.h"

#include <array>
#include <bit>
#include <cstring>
#include <vector>

// Copying eight bytes with memcpy in peek gives the stream's bit order only on a little-endian
// host.
static_assert(std::endian::native == std::endian::little, "the bit reader loads little-endian words");

namespace {

constexpr int kMaxCodeLength = 15;

// Reads bits least significant first; read and skip move the bit position without bounds checks,
// so overrun is the only end test.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
        , m_totalBits(size * 8)
    {
    }

    // Bits past the end read as zero; callers check overrun() before trusting what they read.
    std::uint32_t peek(int count) const
    {
        const std::size_t byte = m_position >> 3;
        std::uint64_t word = 0;
        if (byte + 8 <= m_size) {
            std::memcpy(&word, m_data + byte, 8);
        } else {
            for (std::size_t i = 0; byte + i < m_size && i < 8; ++i) {
                word |= std::uint64_t(m_data[byte + i]) << (8 * i);
            }
        }
        // After at most 7 bits are shifted out, 57 remain, so any count below 32 fits under the
        // mask.
        return std::uint32_t(word >> (m_position & 7)) & ((1u << count) - 1);
    }
    std::uint32_t read(int count)
    {
        const std::uint32_t value = count ? peek(count) : 0;
        m_position += std::size_t(count);
        return value;
    }
    void skip(std::size_t count) { m_position += count; }
    // Rounds up to a multiple of 8: position 19 becomes 24, and 24 stays.
    void alignToByte() { m_position = (m_position + 7) & ~std::size_t(7); }
    std::size_t position() const { return m_position; }
    bool overrun() const { return m_position > m_totalBits; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_totalBits;
    std::size_t m_position = 0;
};

// A canonical Huffman code as a direct lookup table indexed by the next `bits` stream bits.
// Each entry is symbol << 4 | code length; 0 marks a bit pattern no code uses.
class HuffmanTable {
public:
    bool build(const std::uint8_t* lengths, int count)
    {
        std::array<int, kMaxCodeLength + 1> perLength{};
        for (int i = 0; i < count; ++i) {
            ++perLength[lengths[i]];
        }
        perLength[0] = 0;
        // left counts codes still free at each length; a negative value means more codes than the
        // length allows, while an incomplete code is accepted and its unused patterns stay 0.
        int left = 1;
        m_bits = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            left = (left << 1) - perLength[length];
            if (left < 0) {
                return false;
            }
            if (perLength[length]) {
                m_bits = length;
            }
        }
        // Lengths {2, 1, 3, 3} give first codes 0, 2 and 6 for lengths 1, 2 and 3, so symbol 1
        // gets 0, symbol 0 gets 10, and symbols 2 and 3 get 110 and 111.
        std::array<std::uint32_t, kMaxCodeLength + 2> nextCode{};
        std::uint32_t code = 0;
        for (int length = 1; length <= kMaxCodeLength; ++length) {
            code = (code + std::uint32_t(perLength[length - 1])) << 1;
            nextCode[length] = code;
        }
        m_entries.assign(std::size_t(1) << m_bits, 0);
        for (int symbol = 0; symbol < count; ++symbol) {
            const int length = lengths[symbol];
            if (!length) {
                continue;
            }
            // Stream bits arrive least significant first, so the table is indexed by the
            // bit-reversed code.
            std::uint32_t reversed = 0;
            for (std::uint32_t c = nextCode[length]++, i = 0; i < std::uint32_t(length); ++i, c >>= 1) {
                reversed = (reversed << 1) | (c & 1);
            }
            const auto entry = std::uint16_t(symbol << 4 | length);
            // Every index whose low `length` bits equal the reversed code gets the entry, so for
            // code 110 (reversed 011) in an 8-entry table only index 3 matches, and for code 0
            // indices 0, 2, 4 and 6 do.
            for (std::size_t i = reversed; i < m_entries.size(); i += std::size_t(1) << length) {
                m_entries[i] = entry;
            }
        }
        return true;
    }

    // -1 when the bits match no code.
    int decode(BitReader& reader) const
    {
        const std::uint16_t entry = m_entries[reader.peek(m_bits)];
        if (!entry) {
            return -1;
        }
        reader.skip(entry & 15);
        return entry >> 4;
    }

private:
    std::vector<std::uint16_t> m_entries;
    int m_bits = 0;
};

// Extra bits after each length symbol, indexed by symbol minus 257; they are skipped, never turned
// into a length.
constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Order in which a dynamic header lists the code-length code lengths; lengths it does not list
// stay zero.
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Tables for fixed-code blocks (type 1), built from constant lengths; scan keeps one instance for
// all calls.
struct FixedTables {
    HuffmanTable literals;
    HuffmanTable distances;
    FixedTables()
    {
        std::array<std::uint8_t, 288> literalLengths{};
        for (int i = 0; i < 288; ++i) {
            literalLengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
        }
        std::array<std::uint8_t, 30> distanceLengths{};
        distanceLengths.fill(5);
        literals.build(literalLengths.data(), int(literalLengths.size()));
        distances.build(distanceLengths.data(), int(distanceLengths.size()));
    }
};

bool readDynamicTables(BitReader& reader, HuffmanTable& literals, HuffmanTable& distances)
{
    const int literalCount = int(reader.read(5)) + 257;
    const int distanceCount = int(reader.read(5)) + 1;
    const int lengthCodeCount = int(reader.read(4)) + 4;
    // The five-bit fields can claim up to 288 literal and 32 distance codes; counts beyond the
    // format's limits are rejected.
    if (literalCount > 286 || distanceCount > 30) {
        return false;
    }
    std::array<std::uint8_t, 19> lengthCodeLengths{};
    for (int i = 0; i < lengthCodeCount; ++i) {
        lengthCodeLengths[kCodeLengthOrder[i]] = std::uint8_t(reader.read(3));
    }
    HuffmanTable lengthCodes;
    if (!lengthCodes.build(lengthCodeLengths.data(), 19)) {
        return false;
    }
    std::array<std::uint8_t, 286 + 30> lengths{};
    const int total = literalCount + distanceCount;
    for (int i = 0; i < total;) {
        const int symbol = lengthCodes.decode(reader);
        // Past the end the reader yields zeros, which can still decode to symbols, so overrun is
        // checked for each one.
        if (symbol < 0 || reader.overrun()) {
            return false;
        }
        if (symbol < 16) {
            lengths[i++] = std::uint8_t(symbol);
            continue;
        }
        std::uint8_t value = 0;
        int repeat = 0;
        // Symbol 16 repeats the previous length 3 to 6 times; 17 and 18 write zeros 3 to 10 and 11
        // to 138 times, so 18 with extra bits 127 writes 138 zeros.
        if (symbol == 16) {
            if (i == 0) {
                return false;
            }
            value = lengths[i - 1];
            repeat = 3 + int(reader.read(2));
        } else if (symbol == 17) {
            repeat = 3 + int(reader.read(3));
        } else {
            repeat = 11 + int(reader.read(7));
        }
        // A run may cross from literal into distance lengths because both share one array, but it
        // may not go past their total.
        if (i + repeat > total) {
            return false;
        }
        std::memset(lengths.data() + i, value, std::size_t(repeat));
        i += repeat;
    }
    if (!lengths[256]) {
        return false; // a block without an end-of-block code cannot end
    }
    return literals.build(lengths.data(), literalCount) &&
           distances.build(lengths.data() + literalCount, distanceCount);
}

bool skipCompressedBlock(BitReader& reader, const HuffmanTable& literals, const HuffmanTable& distances)
{
    while (!reader.overrun()) {
        const int symbol = literals.decode(reader);
        if (symbol < 256) {
            if (symbol < 0) {
                return false;
            }
            continue;
        }
        if (symbol == 256) {
            return !reader.overrun();
        }
        const int lengthIndex = symbol - 257;
        if (lengthIndex >= int(kLengthExtraBits.size())) {
            return false;
        }
        reader.skip(kLengthExtraBits[lengthIndex]);
        const int distance = distances.decode(reader);
        if (distance < 0 || distance >= int(kDistanceExtraBits.size())) {
            return false;
        }
        reader.skip(kDistanceExtraBits[distance]);
    }
    return false;
}

} // namespace

std::optional<DeflateStreamScanner::Layout> DeflateStreamScanner::scan(const std::uint8_t* data,
                                                                       std::size_t size)
{
    // A function-local static is initialised once, even when several encoder threads call scan
    // together.
    static const FixedTables fixed;
    BitReader reader(data, size);
    HuffmanTable literals;
    HuffmanTable distances;
    for (;;) {
        // Recorded before the header bits are read, so for the final block it becomes
        // finalBlockBit.
        const std::size_t header = reader.position();
        const bool final = reader.read(1);
        const std::uint32_t type = reader.read(2);
        if (reader.overrun()) {
            return std::nullopt;
        }
        if (type == 0) {
            reader.alignToByte();
            const std::uint32_t length = reader.read(16);
            const std::uint32_t complement = reader.read(16);
            if (reader.overrun() || (length ^ 0xffff) != complement) {
                return std::nullopt;
            }
            reader.skip(std::size_t(length) * 8);
        } else if (type == 1) {
            if (!skipCompressedBlock(reader, fixed.literals, fixed.distances)) {
                return std::nullopt;
            }
        } else if (type == 2) {
            if (!readDynamicTables(reader, literals, distances) ||
                !skipCompressedBlock(reader, literals, distances)) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
        if (reader.overrun()) {
            return std::nullopt;
        }
        // Stops at the first final block and ignores any bytes after it; a first fixed block with
        // one literal below 144 spans 3 + 8 + 7 bits, giving Layout{0, 18}.
        if (final) {
            return Layout{header, reader.position()};
        }
    }
}
