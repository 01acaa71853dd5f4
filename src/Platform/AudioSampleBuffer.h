#pragma once

#include "Platform/AudioFormat.h"
#include "Platform/MediaTime.h"

#include <QByteArray>

#include <vector>

// A run of PCM frames with the time of its first frame. Interleaved data is one block of
// frames × channels samples; planar data is one block per channel, the blocks back to back.
struct AudioSampleBuffer {
    AudioFormat format;
    qint64 frameCount = 0;
    MediaTime pts;
    QByteArray data;
    // A capture source may hand over a buffer whose samples are still being filled in.
    bool dataReady = true;

    // Ready, of a valid format, at least one frame, and as many bytes as the format requires.
    bool isUsable() const;
    qint64 expectedByteCount() const;
    // The start of one channel's block (planar) or of the interleaved block (channel 0).
    const char* plane(int channel) const;

    static AudioSampleBuffer fromInterleavedFloats(const std::vector<float>& samples, int channels,
                                                   int sampleRate, MediaTime pts);
    static AudioSampleBuffer silence(qint64 frames, const AudioFormat& format, MediaTime pts);
};
