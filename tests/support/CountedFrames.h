#pragma once

// Frames whose pixel buffers count themselves, for tests of what a capture holds on to: every
// copy made by counted() adds one to live() until the last image sharing its buffer is gone.
#include <QImage>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace CountedFrames {

inline std::atomic<int>& live()
{
    static std::atomic<int> frames{0};
    return frames;
}

inline QImage counted(const QImage& image)
{
    auto* data = static_cast<uchar*>(std::malloc(size_t(image.sizeInBytes())));
    std::memcpy(data, image.constBits(), size_t(image.sizeInBytes()));
    ++live();
    return QImage(
        data, image.width(), image.height(), image.bytesPerLine(), image.format(),
        [](void* buffer) {
            std::free(buffer);
            --live();
        },
        data);
}

} // namespace CountedFrames
