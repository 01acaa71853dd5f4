#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

// Walks the block structure of a raw deflate stream without producing output, to find where its
// final block starts and where the stream ends, in bits. The PNG encoder uses it to splice
// independently compressed row bands into one zlib stream: libdeflate has no flush, so the final
// block of every band but the last must have its "last block" bit cleared and the band padded
// to a byte boundary.
class DeflateStreamScanner {
public:
    struct Layout {
        std::size_t finalBlockBit = 0; // bit offset of the final block's header
        std::size_t endBit = 0;        // bit offset just past the final block's end-of-block code
    };

    // Empty when the data is not one complete, well-formed deflate stream.
    static std::optional<Layout> scan(const std::uint8_t* data, std::size_t size);
};
