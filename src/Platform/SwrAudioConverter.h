/*
 * AudioConverter on libswresample, built only through make(), which hands over a context that is
 * already initialised.
 */
#pragma once

#include "Platform/AudioConverter.h"

struct SwrContext;

// AudioConverter on libswresample.
class SwrAudioConverter final : public AudioConverter {
public:
    // None when libswresample refuses the formats.
    static std::unique_ptr<SwrAudioConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~SwrAudioConverter() override;

    std::optional<AudioSampleBuffer> convert(const AudioSampleBuffer& input, int capacityFrames,
                                             QString* error) override;
    void reset() override;

private:
    SwrAudioConverter(const AudioFormat& from, const AudioFormat& to, SwrContext* context);

    // Owned by the converter and freed in its destructor.
    SwrContext* m_context;
};
