// The loops are written for the auto-vectoriser, which GCC only runs fully at -O3.
#pragma GCC optimize("O3")

#include "Platform/PixelConversion.h"

#include <cstring>

namespace PixelConversion {

namespace {

// BT.709 coefficients scaled by 256 and by 219/255 (luma) or 224/255 (chroma); the chroma rows
// sum to 0 so grey stays exactly neutral.
__attribute__((target_clones("avx2", "default"))) void convertRowPair(const uint8_t* top,
                                                                      const uint8_t* bottom, uint8_t* yTop,
                                                                      uint8_t* yBottom, uint8_t* u,
                                                                      uint8_t* v, int width) {
    // Each step reads two adjacent 4-byte pixels from both rows and writes four luma bytes plus
    // one U and one V; an odd last column is never read.
    for (int x = 0; x < width / 2; ++x) {
        const uint8_t* a = top + x * 8;
        const uint8_t* b = bottom + x * 8;
        const int b00 = a[0], g00 = a[1], r00 = a[2], b01 = a[4], g01 = a[5], r01 = a[6];
        const int b10 = b[0], g10 = b[1], r10 = b[2], b11 = b[4], g11 = b[5], r11 = b[6];
        // The luma weights sum to 220, so black gives (0 + 128) >> 8 = 0, i.e. 16, and white gives
        // (56100 + 128) >> 8 = 219, i.e. 235.
        yTop[2 * x] = uint8_t(((47 * r00 + 157 * g00 + 16 * b00 + 128) >> 8) + 16);
        yTop[2 * x + 1] = uint8_t(((47 * r01 + 157 * g01 + 16 * b01 + 128) >> 8) + 16);
        yBottom[2 * x] = uint8_t(((47 * r10 + 157 * g10 + 16 * b10 + 128) >> 8) + 16);
        yBottom[2 * x + 1] = uint8_t(((47 * r11 + 157 * g11 + 16 * b11 + 128) >> 8) + 16);
        // Chroma works on the 2×2 sums, so shifting by 10 divides by 4 for the average and by 256
        // for the scale; adding 512 rounds.
        const int rs = r00 + r01 + r10 + r11;
        const int gs = g00 + g01 + g10 + g11;
        const int bs = b00 + b01 + b10 + b11;
        // For a grey the weights cancel, so U and V come out as ((0 + 512) >> 10) + 128 = 128
        // exactly.
        u[x] = uint8_t(((-26 * rs - 86 * gs + 112 * bs + 512) >> 10) + 128);
        v[x] = uint8_t(((112 * rs - 102 * gs - 10 * bs + 512) >> 10) + 128);
    }
}

} // namespace

void bgrxToI420(const uint8_t* source, int sourceStride, int width, int height, uint8_t* const planes[3],
                const int strides[3]) {
    // With an odd height the last row is never converted; each pair fills two luma rows and chroma
    // row y / 2.
    for (int y = 0; y + 1 < height; y += 2) {
        convertRowPair(source + y * sourceStride, source + (y + 1) * sourceStride, planes[0] + y * strides[0],
                       planes[0] + (y + 1) * strides[0], planes[1] + (y / 2) * strides[1],
                       planes[2] + (y / 2) * strides[2], width);
    }
}

int bgrxToI420Changed(const uint8_t* source, int sourceStride, const uint8_t* previous, int previousStride,
                      int width, int height, uint8_t* const planes[3], const int strides[3])
{
    const size_t rowBytes = size_t(width) * 4;
    int converted = 0;
    for (int y = 0; y + 1 < height; y += 2) {
        const uint8_t* top = source + y * sourceStride;
        const uint8_t* bottom = top + sourceStride;
        // Rows that differ usually differ early, so the comparison costs little where it fails.
        if (std::memcmp(top, previous + y * previousStride, rowBytes) == 0 &&
            std::memcmp(bottom, previous + (y + 1) * previousStride, rowBytes) == 0) {
            // Skipped pairs keep what the planes held, so the result is right only when the planes
            // hold the previous picture's conversion.
            continue;
        }
        convertRowPair(top, bottom, planes[0] + y * strides[0], planes[0] + (y + 1) * strides[0],
                       planes[1] + (y / 2) * strides[1], planes[2] + (y / 2) * strides[2], width);
        ++converted;
    }
    // Counts row pairs, not rows: a 1080-row frame has at most 540, and 0 means the planes were
    // not touched.
    return converted;
}

} // namespace PixelConversion
