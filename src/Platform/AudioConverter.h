#pragma once

#include "Platform/AudioSampleBuffer.h"

#include <functional>
#include <memory>
#include <optional>

// Converts PCM audio from one format to another, resampling as needed. A converter keeps its
// resampling state from one buffer to the next, so consecutive buffers join without clicks; it
// never sees an end of stream until it is reset.
class AudioConverter {
public:
    using Factory =
        std::function<std::unique_ptr<AudioConverter>(const AudioFormat& from, const AudioFormat& to)>;

    virtual ~AudioConverter() = default;

    const AudioFormat& sourceFormat() const { return m_from; }
    const AudioFormat& outputFormat() const { return m_to; }

    // Converts one buffer into at most capacityFrames output frames. The result's time stamp is
    // the input's. Returns none and sets error on a conversion error; an output of 0 frames is
    // returned as a buffer with no frames.
    virtual std::optional<AudioSampleBuffer> convert(const AudioSampleBuffer& input, int capacityFrames,
                                                     QString* error) = 0;
    // Drops any buffered state, keeping the converter usable.
    virtual void reset() = 0;

    // The FFmpeg (libswresample) converter; none when it cannot be built for these formats.
    static std::unique_ptr<AudioConverter> create(const AudioFormat& from, const AudioFormat& to);

protected:
    AudioConverter(const AudioFormat& from, const AudioFormat& to)
        : m_from(from)
        , m_to(to) {}

private:
    AudioFormat m_from;
    AudioFormat m_to;
};
