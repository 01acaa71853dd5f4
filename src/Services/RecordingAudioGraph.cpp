#include "Services/RecordingAudioGraph.h"

#include "Services/DiagnosticLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

qint64 nanosBetween(const MediaTime& from, const MediaTime& to)
{
    return to.rescaled(1000000000) - from.rescaled(1000000000);
}

qint64 framesIn(qint64 nanos)
{
    return (nanos * RecordingAudioGraph::sampleRate + (nanos >= 0 ? 500000000 : -500000000)) / 1000000000;
}

} // namespace

RecordingAudioGraph::RecordingAudioGraph(AudioConverter::Factory converterFactory)
    : m_converterFactory(std::move(converterFactory))
    , m_outputFormat(AudioFormat::canonical()) {}

void RecordingAudioGraph::setMicEnabled(bool enabled) {
    std::lock_guard lock(m_stateLock);
    m_state.micEnabled = enabled;
}

void RecordingAudioGraph::setSystemEnabled(bool enabled) {
    std::lock_guard lock(m_stateLock);
    m_state.systemEnabled = enabled;
}

RecordingAudioGraph::State RecordingAudioGraph::state() const {
    std::lock_guard lock(m_stateLock);
    return m_state;
}

float RecordingAudioGraph::currentMicLevel() const {
    std::lock_guard lock(m_levelsLock);
    return m_levels.mic;
}

float RecordingAudioGraph::currentSystemLevel() const {
    std::lock_guard lock(m_levelsLock);
    return m_levels.system;
}

void RecordingAudioGraph::ingestSample(const AudioSampleBuffer& buffer, bool isMic) {
    if (!buffer.isUsable()) {
        return;
    }
    const State current = state();
    const bool enabled = isMic ? current.micEnabled : current.systemEnabled;

    // A muted source still reports 0 so its meter falls back instead of freezing.
    updateLevel(isMic, enabled ? computePeak(buffer) : 0.0f);
    if (!enabled) {
        return;
    }

    ++(isMic ? m_micIngested : m_sysIngested);
    const std::optional<AudioSampleBuffer> converted = convert(buffer, isMic);
    if (!converted) {
        return;
    }
    ++(isMic ? m_micConverted : m_sysConverted);
    if (isMic && !m_micJoined) {
        // A microphone that comes late: what system audio was written without it, and what the
        // system ring holds from before the microphone's first audio, stays as it was.
        emitSystemAudioBefore(buffer.pts, current);
        m_micJoined = true;
    }
    appendToRing(*converted, buffer.pts, isMic);
    emitMixedChunks();
}

void RecordingAudioGraph::updateLevel(bool isMic, float peak) {
    std::lock_guard lock(m_levelsLock);
    float& level = isMic ? m_levels.mic : m_levels.system;
    level = std::max(peak, level * levelDecay);
}

std::optional<AudioSampleBuffer> RecordingAudioGraph::convert(const AudioSampleBuffer& buffer, bool isMic) {
    std::unique_ptr<AudioConverter>& converter = isMic ? m_micConverter : m_systemConverter;
    std::optional<AudioFormat>& converterFormat =
        isMic ? m_micConverterSourceFormat : m_systemConverterSourceFormat;
    if (!converter || converterFormat != buffer.format) {
        // A device that changes format mid-recording gets a fresh converter; the old one's
        // resampling history belongs to the old format.
        converter = m_converterFactory(buffer.format, m_outputFormat);
        converterFormat = buffer.format;
        if (!converter) {
            converterFormat.reset();
            DiagnosticLog::error(QStringLiteral("recording.audio: audio converter init failed src=") +
                                 buffer.format.description());
            return std::nullopt;
        }
    }
    const double ratio = double(sampleRate) / double(buffer.format.sampleRate);
    const int capacity = int(quint32(ratio * double(buffer.frameCount) + 0.5)) + converterHeadroomFrames;
    QString error;
    std::optional<AudioSampleBuffer> converted = converter->convert(buffer, capacity, &error);
    if (!converted) {
        DiagnosticLog::error(QStringLiteral("recording.audio: convert failed: ") +
                             (error.isEmpty() ? QStringLiteral("unknown") : error));
        return std::nullopt;
    }
    if (converted->frameCount <= 0) {
        return std::nullopt;
    }
    return converted;
}

void RecordingAudioGraph::Ring::take(qint64 count)
{
    count = std::min(count, frames());
    samples.erase(samples.begin(), samples.begin() + qsizetype(count * channelCount));
    taken += count;
}

void RecordingAudioGraph::Ring::clear()
{
    samples.clear();
    anchor.reset();
    taken = 0;
}

void RecordingAudioGraph::appendToRing(const AudioSampleBuffer& converted, MediaTime capturedAt, bool isMic)
{
    Ring& ring = isMic ? m_micRing : m_sysRing;
    if (!ring.anchor) {
        ring.anchor = capturedAt;
        ring.taken = 0;
    } else if (const qint64 off = nanosBetween(ring.endTime(), capturedAt);
               std::abs(off) > resyncToleranceNanos) {
        // The source left its run: a gap (pause, mute, a stalled device) or a clock that drifted
        // past the tolerance. After a gap the driving source first sends out what it still holds,
        // at its own time. Otherwise what the ring holds moves with the new audio, just ahead of
        // it: a fast clock's overlap is the writer's to absorb, and the other source is lined up
        // with the driving one when mixed.
        const State current = state();
        const bool driving = drivingRing(current) == &ring;
        if (driving && off > 0) {
            dropAlreadyEmitted(ring);
            if (ring.frames() > 0) {
                emitChunk(ring.frames(), current, isMic);
            }
            // A microphone that stalled (or whose server moved its time stamps on) leaves a hole
            // in its own sound only: the system audio of that stretch still goes out.
            if (isMic) {
                emitSystemAudioBefore(capturedAt, current);
            }
        }
        ring.anchor = capturedAt.plus(-ring.frames(), sampleRate);
        ring.taken = 0;
    }
    const auto* samples = reinterpret_cast<const float*>(converted.data.constData());
    ring.samples.insert(ring.samples.end(), samples, samples + converted.frameCount * channelCount);
}

RecordingAudioGraph::Ring* RecordingAudioGraph::drivingRing(const State& current)
{
    if (micDrives(current)) {
        return &m_micRing;
    }
    return current.systemEnabled ? &m_sysRing : nullptr;
}

void RecordingAudioGraph::emitMixedChunks()
{
    const State current = state();
    Ring* driving = drivingRing(current);
    if (!driving) {
        return;
    }
    // The microphone sets the pace when it takes part; system audio then waits in its ring, at
    // most three seconds of it, so a silent microphone cannot make the ring grow without bound.
    const bool micDriving = driving == &m_micRing;
    if (micDriving) {
        trimRingIfNeeded(m_sysRing);
    }
    dropAlreadyEmitted(*driving);
    const qint64 available = driving->frames();
    for (qint64 i = 0; i < available / chunkFrames; ++i) {
        emitChunk(chunkFrames, current, micDriving);
    }
}

void RecordingAudioGraph::trimRingIfNeeded(Ring& ring)
{
    if (qsizetype(ring.samples.size()) > systemRingCapSamples) {
        ring.take(ring.frames() - systemRingCapSamples / channelCount);
        ++m_ringTrimEvents;
    }
}

void RecordingAudioGraph::dropAlreadyEmitted(Ring& ring)
{
    // After a switch of the driving source, the new one may still hold audio from a time the
    // mixed track has already covered; it would only be refused as out of order.
    if (!m_emittedEnd || !ring.anchor || ring.frames() == 0) {
        return;
    }
    const qint64 covered = framesIn(nanosBetween(ring.headTime(), *m_emittedEnd));
    if (covered > staleAudioFrames) {
        ring.take(covered);
    }
}

void RecordingAudioGraph::mixIn(Ring& ring, std::vector<float>& chunk, qint64 atFrame)
{
    const qint64 chunkFrameCount = qint64(chunk.size()) / channelCount;
    const qint64 count = std::min(ring.frames(), chunkFrameCount - atFrame);
    if (count <= 0) {
        return;
    }
    float* out = chunk.data() + atFrame * channelCount;
    for (qint64 i = 0; i < count * channelCount; ++i) {
        out[i] += ring.samples[size_t(i)];
    }
    ring.take(count);
}

void RecordingAudioGraph::mixInAligned(Ring& ring, std::vector<float>& chunk, MediaTime chunkTime)
{
    if (!ring.anchor || ring.frames() == 0) {
        return;
    }
    // The other source is mixed at its own capture time: older audio than the chunk is dropped,
    // later audio starts part-way into it. Small differences are jitter and left alone.
    qint64 offset = framesIn(nanosBetween(chunkTime, ring.headTime()));
    if (offset < -alignToleranceFrames) {
        ring.take(-offset);
        offset = 0;
    } else if (offset <= alignToleranceFrames) {
        offset = 0;
    }
    mixIn(ring, chunk, offset);
}

void RecordingAudioGraph::emitChunk(qint64 frames, const State& current, bool micDriving)
{
    Ring& driving = micDriving ? m_micRing : m_sysRing;
    if (!driving.anchor) {
        return;
    }
    const MediaTime pts = driving.headTime();
    std::vector<float> chunk(size_t(frames * channelCount), 0.0f);
    // The other source is lined up with the driving one; what is left of a microphone that
    // stopped delivering still goes out at its own time.
    if (current.systemEnabled) {
        if (micDriving) {
            mixInAligned(m_sysRing, chunk, pts);
        } else {
            mixIn(m_sysRing, chunk, 0);
        }
    }
    if (current.micEnabled) {
        if (micDriving) {
            mixIn(m_micRing, chunk, 0);
        } else {
            mixInAligned(m_micRing, chunk, pts);
        }
    }
    for (float& sample : chunk) {
        sample = std::clamp(sample, -1.0f, 1.0f);
    }
    // A chunk that cannot be built still takes its time, so the stamps after it stay true.
    m_emittedEnd = pts.plus(frames, sampleRate);
    if (std::optional<AudioSampleBuffer> sample = makeSampleBuffer(chunk, frames, pts)) {
        ++m_chunksEmitted;
        if (onMixedSample) {
            onMixedSample(*sample);
        }
    }
}

void RecordingAudioGraph::emitSystemAudioBefore(MediaTime until, const State& current)
{
    if (!current.systemEnabled || !m_sysRing.anchor) {
        return;
    }
    dropAlreadyEmitted(m_sysRing);
    qint64 before = std::min(framesIn(nanosBetween(m_sysRing.headTime(), until)), m_sysRing.frames());
    while (before > 0) {
        const qint64 frames = std::min<qint64>(chunkFrames, before);
        emitChunk(frames, current, false);
        before -= frames;
    }
}

void RecordingAudioGraph::emitSystemRing(const State& current)
{
    if (!current.systemEnabled || !m_sysRing.anchor || m_sysRing.frames() == 0) {
        return;
    }
    dropAlreadyEmitted(m_sysRing);
    if (m_emittedEnd && m_sysRing.frames() > 0) {
        // Within the tolerance the system audio was mixed as one run with the microphone's: it
        // goes on right where the mixed track stands. What the track has already covered is not
        // written twice.
        const qint64 behind = framesIn(nanosBetween(m_sysRing.headTime(), *m_emittedEnd));
        if (behind >= -alignToleranceFrames) {
            if (behind > alignToleranceFrames) {
                m_sysRing.take(behind);
            }
            // On the microphone's own count, whose head is where the track stands: the stamps
            // then run on exactly, without a rounding step.
            if (m_micRing.anchor &&
                std::abs(nanosBetween(m_micRing.headTime(), *m_emittedEnd)) <= resyncToleranceNanos / 1000) {
                m_sysRing.anchor = m_micRing.anchor;
                m_sysRing.taken = m_micRing.taken;
            } else {
                m_sysRing.anchor = *m_emittedEnd;
                m_sysRing.taken = 0;
            }
        }
    }
    while (m_sysRing.frames() > 0) {
        emitChunk(std::min<qint64>(chunkFrames, m_sysRing.frames()), current, false);
    }
}

void RecordingAudioGraph::flushOnWorkQueue()
{
    const State current = state();
    Ring* driving = drivingRing(current);
    if (!driving) {
        return;
    }
    const bool micDriving = driving == &m_micRing;
    dropAlreadyEmitted(*driving);
    if (driving->frames() >= 1) {
        emitChunk(driving->frames(), current, micDriving);
    }
    // System audio the microphone had not caught up with (a microphone that stopped shortly
    // before the end) is written too.
    if (micDriving) {
        emitSystemRing(current);
    }
}

void RecordingAudioGraph::continueWithoutMicOnWorkQueue()
{
    const State current = state();
    if (micDrives(current)) {
        emitSystemRing(current);
    }
    m_micRing.clear();
    m_micJoined = false;
}

void RecordingAudioGraph::resetForReArm() {
    m_micRing.clear();
    m_sysRing.clear();
    m_emittedEnd.reset();
    m_micJoined = false;
    if (m_micConverter) {
        m_micConverter->reset();
    }
    if (m_systemConverter) {
        m_systemConverter->reset();
    }
}

std::optional<AudioSampleBuffer>
RecordingAudioGraph::makeCanonicalPassthrough(const AudioSampleBuffer& buffer) {
    if (!buffer.isUsable()) {
        return std::nullopt;
    }
    const std::optional<AudioSampleBuffer> converted = convert(buffer, false);
    if (!converted || converted->format != m_outputFormat || converted->frameCount <= 0) {
        return std::nullopt;
    }
    AudioSampleBuffer out = *converted;
    out.pts = buffer.pts;
    return out;
}

std::optional<AudioSampleBuffer> RecordingAudioGraph::makeSampleBuffer(const std::vector<float>& interleaved,
                                                                       qint64 frames, MediaTime pts) {
    if (frames <= 0 || qint64(interleaved.size()) != frames * channelCount) {
        return std::nullopt;
    }
    return AudioSampleBuffer::fromInterleavedFloats(interleaved, channelCount, sampleRate, pts);
}

QString RecordingAudioGraph::diagnosticsSummary() const {
    return QStringLiteral(
               "micIn=%1 micConv=%2 sysIn=%3 sysConv=%4 mixedOut=%5 trims=%6 micRing=%7 sysRing=%8")
        .arg(m_micIngested)
        .arg(m_micConverted)
        .arg(m_sysIngested)
        .arg(m_sysConverted)
        .arg(m_chunksEmitted)
        .arg(m_ringTrimEvents)
        .arg(m_micRing.frames())
        .arg(m_sysRing.frames());
}

int RecordingAudioGraph::barCount(float level, int totalBars) {
    if (totalBars <= 0) {
        return 0;
    }
    const float clamped = std::clamp(level, 0.0f, 1.0f);
    if (clamped <= 0.001f) {
        return 0;
    }
    const double normalized = std::clamp((20.0 * std::log10(double(clamped)) + 30.0) / 30.0, 0.0, 1.0);
    const int lit = int(std::ceil(normalized * totalBars));
    return std::clamp(lit, 1, totalBars);
}

std::optional<AudioFormat> RecordingAudioGraph::canonicalOutputFormatDescription() {
    return AudioFormat::canonical();
}

float RecordingAudioGraph::computePeak(const AudioSampleBuffer& buffer) {
    if (buffer.frameCount <= 0 || !buffer.isUsable()) {
        return 0.0f;
    }
    const AudioFormat& format = buffer.format;
    const qint64 frames = buffer.frameCount;
    float peak = 0.0f;
    switch (format.sampleFormat) {
    case AudioFormat::SampleFormat::float32: {
        if (format.interleaved) {
            // The meter follows the first channel of interleaved audio.
            const auto* samples = reinterpret_cast<const float*>(buffer.data.constData());
            for (qint64 i = 0; i < frames; ++i) {
                peak = std::max(peak, std::fabs(samples[i * format.channels]));
            }
        } else {
            for (int c = 0; c < format.channels; ++c) {
                const auto* samples = reinterpret_cast<const float*>(buffer.plane(c));
                for (qint64 i = 0; i < frames; ++i) {
                    peak = std::max(peak, std::fabs(samples[i]));
                }
            }
        }
        break;
    }
    case AudioFormat::SampleFormat::int16: {
        const auto* samples = reinterpret_cast<const qint16*>(buffer.data.constData());
        int largest = 0;
        for (qint64 i = 0; i < frames * format.channels; ++i) {
            largest = std::max(largest, std::min(std::abs(int(samples[i])), 32767));
        }
        peak = float(largest) / 32767.0f;
        break;
    }
    case AudioFormat::SampleFormat::int32:
        return 0.0f;
    }
    return std::min(peak, 1.0f);
}
