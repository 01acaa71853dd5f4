#pragma once

#include "Platform/AudioConverter.h"
#include "Platform/AudioSampleBuffer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Mixes the microphone and system audio into one stream of 48 kHz stereo float chunks of 1024
// frames for the movie's audio track, and keeps a decaying peak level per source for the meters.
// Feeding, flushing and passthrough run on the recording's writer queue; the source switches and
// the levels may be used from the main thread.
class RecordingAudioGraph {
public:
    struct State {
        bool micEnabled = true;
        bool systemEnabled = true;
    };
    struct Levels {
        float mic = 0;
        float system = 0;
    };

    static constexpr int sampleRate = 48000;
    static constexpr int channelCount = 2;
    static constexpr int chunkFrames = 1024;
    static constexpr qsizetype systemRingCapSamples = 288000;
    static constexpr float levelDecay = 0.6f;
    static constexpr int converterHeadroomFrames = 16;

    explicit RecordingAudioGraph(AudioConverter::Factory converterFactory = &AudioConverter::create);

    // Called for every emitted chunk, on the thread that fed the graph.
    std::function<void(const AudioSampleBuffer&)> onMixedSample;

    const AudioFormat& outputFormat() const { return m_outputFormat; }

    void setMicEnabled(bool enabled);
    void setSystemEnabled(bool enabled);
    float currentMicLevel() const;
    float currentSystemLevel() const;

    void ingestMicSampleOnWorkQueue(const AudioSampleBuffer& buffer) { ingestSample(buffer, true); }
    void ingestSystemSampleOnWorkQueue(const AudioSampleBuffer& buffer) { ingestSample(buffer, false); }
    void flushOnWorkQueue();
    void resetForReArm();
    std::optional<AudioSampleBuffer> makeCanonicalPassthrough(const AudioSampleBuffer& buffer);
    QString diagnosticsSummary() const;

    static int barCount(float level, int totalBars);
    static std::optional<AudioFormat> canonicalOutputFormatDescription();
    // Peak magnitude in 0...1 of interleaved float (first channel only), planar float or 16-bit
    // audio; 0 for other sample formats.
    static float computePeak(const AudioSampleBuffer& buffer);

private:
    void ingestSample(const AudioSampleBuffer& buffer, bool isMic);
    void updateLevel(bool isMic, float peak);
    std::optional<AudioSampleBuffer> convert(const AudioSampleBuffer& buffer, bool isMic);
    void appendToRing(const AudioSampleBuffer& converted, bool isMic);
    void emitMixedChunks();
    void trimRingIfNeeded(std::vector<float>& ring);
    void emitChunk(qint64 frames, bool micEnabled, bool systemEnabled);
    static void mixIn(std::vector<float>& ring, std::vector<float>& chunk);
    static std::optional<AudioSampleBuffer> makeSampleBuffer(const std::vector<float>& interleaved,
                                                             qint64 frames, MediaTime pts);
    State state() const;

    AudioConverter::Factory m_converterFactory;
    AudioFormat m_outputFormat;
    std::unique_ptr<AudioConverter> m_micConverter;
    std::optional<AudioFormat> m_micConverterSourceFormat;
    std::unique_ptr<AudioConverter> m_systemConverter;
    std::optional<AudioFormat> m_systemConverterSourceFormat;
    std::vector<float> m_micRing;
    std::vector<float> m_sysRing;
    std::optional<MediaTime> m_outputPTS;
    qint64 m_framesEmitted = 0;
    qint64 m_micIngested = 0;
    qint64 m_micConverted = 0;
    qint64 m_sysIngested = 0;
    qint64 m_sysConverted = 0;
    qint64 m_chunksEmitted = 0;
    qint64 m_ringTrimEvents = 0;

    mutable std::mutex m_stateLock;
    State m_state;
    mutable std::mutex m_levelsLock;
    Levels m_levels;
};
