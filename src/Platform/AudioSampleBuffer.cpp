/*
 * Size checks, channel addressing and two constructors for PCM buffers. isUsable compares data
 * against expectedByteCount to reject short or unfinished data.
 */
#include "Platform/AudioSampleBuffer.h"

#include <cstring>

qint64 AudioSampleBuffer::expectedByteCount() const {
    // 480 frames of stereo float32 need 480 × 2 × 4 = 3840 bytes.
    return frameCount * format.channels * format.bytesPerSample();
}

bool AudioSampleBuffer::isUsable() const {
    return dataReady && format.isValid() && frameCount > 0 && data.size() == expectedByteCount();
}

const char* AudioSampleBuffer::plane(int channel) const {
    // Interleaved data is one block, so every channel starts at its beginning; a channel of 0 or
    // below also gets the first block.
    if (format.interleaved || channel <= 0) {
        return data.constData();
    }
    // Planar blocks lie back to back: channel 1 of 480 float32 frames starts 480 × 4 = 1920 bytes
    // in.
    return data.constData() + channel * frameCount * format.bytesPerSample();
}

AudioSampleBuffer AudioSampleBuffer::fromInterleavedFloats(const std::vector<float>& samples, int channels,
                                                           int sampleRate, MediaTime pts) {
    AudioSampleBuffer buffer;
    buffer.format = {AudioFormat::SampleFormat::float32, sampleRate, channels, true};
    // A trailing partial frame is not counted and zero channels give zero frames, yet the data
    // still copies every sample.
    buffer.frameCount = channels > 0 ? qint64(samples.size()) / channels : 0;
    buffer.pts = pts;
    buffer.data =
        QByteArray(reinterpret_cast<const char*>(samples.data()), qsizetype(samples.size() * sizeof(float)));
    return buffer;
}

AudioSampleBuffer AudioSampleBuffer::silence(qint64 frames, const AudioFormat& format, MediaTime pts) {
    AudioSampleBuffer buffer;
    buffer.format = format;
    buffer.frameCount = frames;
    buffer.pts = pts;
    // All-zero bytes are silence in each of the three sample formats.
    buffer.data = QByteArray(qsizetype(buffer.expectedByteCount()), '\0');
    return buffer;
}
