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
//
// Every chunk is stamped with the capture time of its first frame. Within a continuous run of a
// source the stamps follow the frame count; when the source's own time stamps leave that count by
// more than resyncTolerance (a pause, a muted span, a device clock running fast or slow) the run
// starts over at the capture time, and the writer closes the gap or overlap.
//
// The microphone sets the pace only once it has delivered: until its first audio comes (a slow
// headset), and after continueWithoutMicOnWorkQueue, system audio is written on its own.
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
    // How far a source's time stamps may stray from its frame count before its run starts over,
    // and how far the system audio may sit from the microphone before it is moved into place.
    static constexpr qint64 resyncToleranceNanos = 10000000;
    static constexpr qint64 alignToleranceFrames = 480;
    // Audio of a source that was switched off this long ago, and which the mixed track has
    // already passed, is dropped instead of written out of order.
    static constexpr qint64 staleAudioFrames = 4800;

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
    // Emits what is left; system audio that waited for the microphone follows at its own time.
    void flushOnWorkQueue();
    // The microphone stopped delivering: the system audio that waited for it goes out now, at its
    // own time, and the microphone sets the pace again only when new audio of it comes.
    void continueWithoutMicOnWorkQueue();
    void resetForReArm();
    // Whether the microphone's audio sets the pace of the mix (it has delivered since the start
    // or the last re-arm, and is switched on).
    bool micDrives() const { return micDrives(state()); }
    std::optional<AudioSampleBuffer> makeCanonicalPassthrough(const AudioSampleBuffer& buffer);
    QString diagnosticsSummary() const;

    static int barCount(float level, int totalBars);
    static std::optional<AudioFormat> canonicalOutputFormatDescription();
    // Peak magnitude in 0...1 of interleaved float (first channel only), planar float or 16-bit
    // audio; 0 for other sample formats.
    static float computePeak(const AudioSampleBuffer& buffer);

private:
    // Converted samples of one source waiting to be mixed, interleaved left/right, with the
    // capture time of the first: an anchor and the frames taken since, so a continuous run is
    // stamped exactly by its count.
    struct Ring {
        std::vector<float> samples;
        std::optional<MediaTime> anchor;
        qint64 taken = 0;

        qint64 frames() const { return qint64(samples.size()) / channelCount; }
        MediaTime headTime() const { return anchor->plus(taken, sampleRate); }
        MediaTime endTime() const { return anchor->plus(taken + frames(), sampleRate); }
        void take(qint64 count);
        void clear();
    };

    void ingestSample(const AudioSampleBuffer& buffer, bool isMic);
    void updateLevel(bool isMic, float peak);
    std::optional<AudioSampleBuffer> convert(const AudioSampleBuffer& buffer, bool isMic);
    void appendToRing(const AudioSampleBuffer& converted, MediaTime capturedAt, bool isMic);
    void emitMixedChunks();
    void trimRingIfNeeded(Ring& ring);
    void dropAlreadyEmitted(Ring& ring);
    bool micDrives(const State& state) const { return state.micEnabled && m_micJoined; }
    // The ring that sets the pace, or none while no enabled source can.
    Ring* drivingRing(const State& state);
    void emitChunk(qint64 frames, const State& state, bool micDriving);
    void emitSystemRing(const State& state);
    // System audio captured before that moment, mixed with nothing: it goes out on its own.
    void emitSystemAudioBefore(MediaTime until, const State& state);
    static void mixIn(Ring& ring, std::vector<float>& chunk, qint64 atFrame);
    static void mixInAligned(Ring& ring, std::vector<float>& chunk, MediaTime chunkTime);
    static std::optional<AudioSampleBuffer> makeSampleBuffer(const std::vector<float>& interleaved,
                                                             qint64 frames, MediaTime pts);
    State state() const;

    AudioConverter::Factory m_converterFactory;
    AudioFormat m_outputFormat;
    std::unique_ptr<AudioConverter> m_micConverter;
    std::optional<AudioFormat> m_micConverterSourceFormat;
    std::unique_ptr<AudioConverter> m_systemConverter;
    std::optional<AudioFormat> m_systemConverterSourceFormat;
    Ring m_micRing;
    Ring m_sysRing;
    // Where the last chunk ended; audio before it was already written.
    std::optional<MediaTime> m_emittedEnd;
    // The microphone has delivered audio that reached its ring since the start or the last re-arm.
    bool m_micJoined = false;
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
