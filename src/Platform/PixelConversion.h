#pragma once

#include <cstdint>

// Colour conversion on the recording's hot path. libswscale's general path spends ~5 ms on a
// 1080p frame here; this one-purpose converter needs ~1 ms, which is a large part of the
// real-time budget at 60 fps.
namespace PixelConversion {

// 32-bit B, G, R, X pixels (Qt's RGB32/ARGB32 on little-endian machines) to 8-bit 4:2:0 planar
// YUV, BT.709 limited range, chroma averaged over each 2×2 block. Width and height must be even.
void bgrxToI420(const uint8_t* source, int sourceStride, int width, int height, uint8_t* const planes[3],
                const int strides[3]);

// The same for a picture whose previous version the planes already hold: only the row pairs that
// differ from it are converted (a screen mostly changes in small parts). Returns how many were.
int bgrxToI420Changed(const uint8_t* source, int sourceStride, const uint8_t* previous, int previousStride,
                      int width, int height, uint8_t* const planes[3], const int strides[3]);

} // namespace PixelConversion
