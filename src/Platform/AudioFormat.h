#pragma once

#include <QString>

// The layout of PCM audio samples.
struct AudioFormat {
    enum class SampleFormat { float32, int16, int32 };

    SampleFormat sampleFormat = SampleFormat::float32;
    int sampleRate = 0;
    int channels = 0;
    bool interleaved = true;

    // 48 kHz stereo interleaved float: what the mix graph produces and the writer consumes.
    static AudioFormat canonical() { return {SampleFormat::float32, 48000, 2, true}; }

    bool isValid() const { return sampleRate > 0 && channels > 0 && channels <= 8; }
    int bytesPerSample() const;
    QString description() const;
    bool operator==(const AudioFormat& other) const = default;
};
