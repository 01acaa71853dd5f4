/*
 * Tests RecordingAudioGraph. It converts microphone and system audio to AudioFormat::canonical(),
 * mixes them with the microphone setting the pace once it delivers, and hands 1024-frame stereo
 * float chunks to onMixedSample, stamped from the capture times. The tests feed constant or sine
 * buffers and trace chunk counts, time stamps and samples. They also check the diagnosticsSummary
 * counters and ring sizes, the levels, the 3-second hold of system audio, gaps and drift. The last
 * two tests cover the static peak and bar-count helpers.
 */
#include "Services/RecordingAudioGraph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr qint32 kNanos = 1000000000;

// Builds interleaved stereo floats, two samples per frame (left, then right), with every frame the
// same.
AudioSampleBuffer floats(int frames, int rate, MediaTime pts, float left = 0.25f, float right = 0.25f) {
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        samples[size_t(i) * 2] = left;
        samples[size_t(i) * 2 + 1] = right;
    }
    return AudioSampleBuffer::fromInterleavedFloats(samples, 2, rate, pts);
}

AudioSampleBuffer sine(qint64 firstFrame, int frames, int rate, MediaTime pts) {
    std::vector<float> samples(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        // The phase comes from the absolute frame index firstFrame + i, so buffers built one after
        // another continue a single 1 kHz wave at amplitude 0.5.
        const float v = 0.5f * float(std::sin(2.0 * M_PI * 1000.0 * double(firstFrame + i) / rate));
        samples[size_t(i) * 2] = v;
        samples[size_t(i) * 2 + 1] = v;
    }
    return AudioSampleBuffer::fromInterleavedFloats(samples, 2, rate, pts);
}

class RecordingAudioGraphTest : public testing::Test {
protected:
    void SetUp() override {
        // Collects every emitted chunk in order.
        graph.onMixedSample = [this](const AudioSampleBuffer& chunk) { chunks.push_back(chunk); };
    }
    float sampleAt(const AudioSampleBuffer& chunk, qint64 index) const {
        // Reads the chunk's raw data as floats: index 2·frame is the left sample, 2·frame + 1 the
        // right.
        return reinterpret_cast<const float*>(chunk.data.constData())[index];
    }

    RecordingAudioGraph graph;
    std::vector<AudioSampleBuffer> chunks;
    const MediaTime start = MediaTime::fromSeconds(10.0);
};

TEST_F(RecordingAudioGraphTest, MicrophoneAtFortyFourKilohertzBecomesContinuousChunks) {
    graph.setSystemEnabled(false);
    qint64 frame = 0;
    // 100 × 441 frames at 44.1 kHz make 44100 frames (1 s), about 48000 frames at 48 kHz, or 46.9
    // chunks, so at least 45 full chunks come out before the flush.
    for (int i = 0; i < 100; ++i) { // one second of 441-frame buffers
        graph.ingestMicSampleOnWorkQueue(sine(frame, 441, 44100, start.plus(frame, 44100)));
        frame += 441;
    }
    ASSERT_GE(chunks.size(), 45u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].format, AudioFormat::canonical());
        EXPECT_EQ(chunks[i].frameCount, 1024);
        // Chunk i starts i·1024 frames after start at 48 kHz, whatever the input rate was.
        EXPECT_EQ(chunks[i].pts, start.plus(qint64(i) * 1024, 48000)) << i;
    }
    graph.flushOnWorkQueue();
    qint64 total = 0;
    for (const AudioSampleBuffer& chunk : chunks) {
        total += chunk.frameCount;
    }
    // One second in, one second out, give or take the resampler's filter delay.
    EXPECT_NEAR(double(total), 48000.0, 64.0);
    // The flush sends the remainder as a short last chunk.
    EXPECT_LT(chunks.back().frameCount, 1024);
    // The sine's peak is 0.5; with system audio disabled, its level stays 0.
    EXPECT_NEAR(graph.currentMicLevel(), 0.5f, 0.01f);
    EXPECT_EQ(graph.currentSystemLevel(), 0.0f);
}

TEST_F(RecordingAudioGraphTest, ResamplerStateCarriesAcrossBuffers) {
    graph.setSystemEnabled(false);
    qint64 frame = 0;
    for (int i = 0; i < 20; ++i) {
        graph.ingestMicSampleOnWorkQueue(sine(frame, 441, 44100, start.plus(frame, 44100)));
        frame += 441;
    }
    ASSERT_GE(chunks.size(), 2u);
    // A resampler restarted per buffer would leave a click at every buffer boundary; a kept one
    // gives a smooth sine whose neighbouring samples differ by at most 2π·f/rate·amplitude.
    float largestStep = 0;
    // Steps over the left samples (even indices) of the second chunk, which lies wholly inside
    // resampled audio.
    for (qint64 i = 2; i + 2 < 1024 * 2; i += 2) {
        largestStep = std::max(largestStep, std::fabs(sampleAt(chunks[1], i + 2) - sampleAt(chunks[1], i)));
    }
    // 0.5 · 2π · 1000 / 48000 ≈ 0.065, plus a 10 % margin, is about 0.072.
    EXPECT_LT(largestStep, 0.5f * 2.0f * float(M_PI) * 1000.0f / 48000.0f * 1.1f);
}

TEST_F(RecordingAudioGraphTest, SystemAudioIsMixedInAndClipped)
{
    graph.ingestMicSampleOnWorkQueue(floats(512, 48000, start, 0.5f, -0.1f));
    graph.ingestSystemSampleOnWorkQueue(floats(1024, 48000, start, 0.8f, -0.8f));
    // 512 microphone frames cannot fill a 1024-frame chunk, and system audio alone does not start
    // one once the microphone drives.
    EXPECT_TRUE(chunks.empty()) << "the microphone drives the mix";
    graph.ingestMicSampleOnWorkQueue(floats(512, 48000, start.plus(512, 48000), 0.5f, -0.1f));
    ASSERT_EQ(chunks.size(), 1u);
    // Left: 0.5 + 0.8 = 1.3, clipped to 1.0. Right: −0.1 + (−0.8) = −0.9, within range.
    EXPECT_FLOAT_EQ(sampleAt(chunks[0], 0), 1.0f);
    EXPECT_FLOAT_EQ(sampleAt(chunks[0], 1), -0.9f);
    EXPECT_EQ(chunks[0].pts, start);
}

TEST_F(RecordingAudioGraphTest, AMicrophoneThatFallsSilentHoldsTheSystemAudioForThreeSecondsAtMost)
{
    graph.ingestMicSampleOnWorkQueue(floats(64, 48000, start));
    // 400 × 512 = 204800 frames of system audio against only 64 microphone frames, so no chunk can
    // be completed.
    for (int i = 0; i < 400; ++i) { // 4.3 s of system audio, nothing more of the microphone
        graph.ingestSystemSampleOnWorkQueue(floats(512, 48000, start.plus(i * 512, 48000)));
    }
    EXPECT_TRUE(chunks.empty());
    const QString summary = graph.diagnosticsSummary();
    // 144000 frames is 3 s at 48 kHz, the most the system ring holds. Older audio was trimmed, so
    // trims is not 0.
    EXPECT_TRUE(summary.contains(QStringLiteral(" sysRing=144000"))) << summary.toStdString();
    EXPECT_TRUE(
        summary.startsWith(QStringLiteral("micIn=1 micConv=1 sysIn=400 sysConv=400 mixedOut=0 trims=")))
        << summary.toStdString();
    EXPECT_FALSE(summary.contains(QStringLiteral("trims=0 ")));

    // Going on without the microphone sends what is held, at its own time, after the
    // microphone's last audio.
    graph.continueWithoutMicOnWorkQueue();
    EXPECT_FALSE(graph.micDrives());
    qint64 frames = 0;
    for (const AudioSampleBuffer& chunk : chunks) {
        // What is held starts 204800 − 144000 = 60800 frames after start, and the chunks follow
        // one another from there.
        EXPECT_EQ(chunk.pts, start.plus(400 * 512 - 144000 + frames, 48000));
        frames += chunk.frameCount;
    }
    EXPECT_EQ(frames, 144000);
    EXPECT_TRUE(graph.diagnosticsSummary().endsWith(QStringLiteral("micRing=0 sysRing=0")));
}

TEST_F(RecordingAudioGraphTest, SystemAudioIsWrittenAloneUntilTheMicrophoneDelivers)
{
    EXPECT_FALSE(graph.micDrives());
    for (int i = 0; i < 25; ++i) {
        graph.ingestSystemSampleOnWorkQueue(floats(960, 48000, start.plus(i * 960, 48000), 0.3f, 0.3f));
    }
    // 25 × 960 = 24000 frames, 23.4 chunks, so 23 full chunks go out while the system audio is
    // alone.
    ASSERT_EQ(chunks.size(), 23u);
    for (size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].pts, start.plus(qint64(i) * 1024, 48000));
    }
    // The microphone's first audio comes half a second in: the system audio before it goes out
    // alone, up to that moment, and from there the microphone sets the pace.
    const MediaTime micStart = start.plus(24000, 48000);
    // The microphone starts at frame 24000. The 24000 − 23·1024 = 448 system frames still waiting
    // go out alone, and from here on the microphone drives.
    graph.ingestMicSampleOnWorkQueue(floats(512, 48000, micStart, 0.1f, 0.1f));
    EXPECT_TRUE(graph.micDrives());
    EXPECT_EQ(chunks.size(), 24u);
    graph.ingestSystemSampleOnWorkQueue(floats(960, 48000, micStart, 0.6f, 0.6f));
    graph.ingestMicSampleOnWorkQueue(floats(512, 48000, micStart.plus(512, 48000), 0.1f, 0.1f));
    ASSERT_EQ(chunks.size(), 25u);
    EXPECT_EQ(chunks[23].pts, start.plus(23 * 1024, 48000));
    EXPECT_EQ(chunks[23].frameCount, 24000 - 23 * 1024);
    EXPECT_FLOAT_EQ(sampleAt(chunks[23], 0), 0.3f);
    EXPECT_EQ(chunks[24].pts, micStart);
    // The system's 0.6 over its 960 frames plus the microphone's 0.1 gives 0.7. The microphone's
    // last 64 frames have no system audio under them, so they hold 0.1.
    EXPECT_FLOAT_EQ(sampleAt(chunks[24], 0), 0.7f);
    EXPECT_FLOAT_EQ(sampleAt(chunks[24], 959 * 2), 0.7f);
    EXPECT_FLOAT_EQ(sampleAt(chunks[24], 960 * 2), 0.1f);
}

TEST_F(RecordingAudioGraphTest, AMicrophoneThatStallsKeepsTheSystemAudioOfTheStall)
{
    // Both sources deliver 10 ms at a time; the microphone misses half a second in the middle
    // (a device that stalls, or a server that moves its time stamps on while it settles).
    for (int i = 0; i < 200; ++i) {
        const MediaTime at = start.plus(qint64(i) * 480, 48000);
        graph.ingestSystemSampleOnWorkQueue(floats(480, 48000, at, 0.3f, 0.3f));
        if (i < 50 || i >= 100) {
            graph.ingestMicSampleOnWorkQueue(floats(480, 48000, at, 0.1f, 0.1f));
        }
    }
    graph.flushOnWorkQueue();
    // The track runs on without a hole, and every frame of it holds the system audio.
    MediaTime next = start;
    qint64 frames = 0;
    int framesWithoutSystemAudio = 0;
    for (const AudioSampleBuffer& chunk : chunks) {
        EXPECT_NEAR(chunk.pts.seconds(), next.seconds(), 1e-6) << "chunk at frame " << frames;
        for (qint64 f = 0; f < chunk.frameCount; ++f) {
            // A left sample under 0.29 means the system's 0.3 is missing from that frame: the
            // microphone alone gives 0.1, the mix 0.4.
            framesWithoutSystemAudio += sampleAt(chunk, f * 2) < 0.29f ? 1 : 0;
        }
        frames += chunk.frameCount;
        next = chunk.pts.plus(chunk.frameCount, 48000);
    }
    EXPECT_EQ(frames, 200 * 480);
    EXPECT_EQ(framesWithoutSystemAudio, 0);
}

TEST_F(RecordingAudioGraphTest, MutedSystemStillDecaysItsLevelAndStaysOutOfTheMix)
{
    graph.ingestSystemSampleOnWorkQueue(floats(256, 48000, start, 0.5f, 0.5f));
    EXPECT_FLOAT_EQ(graph.currentSystemLevel(), 0.5f);
    graph.setSystemEnabled(false);
    graph.ingestSystemSampleOnWorkQueue(floats(256, 48000, start, 0.9f, 0.9f));
    // While disabled, the level ignores the new 0.9 input and decays from 0.5 to 0.3, then to
    // 0.18, a factor of 0.6 per buffer here.
    EXPECT_FLOAT_EQ(graph.currentSystemLevel(), 0.3f);
    graph.ingestSystemSampleOnWorkQueue(floats(256, 48000, start, 0.9f, 0.9f));
    EXPECT_FLOAT_EQ(graph.currentSystemLevel(), 0.18f);

    graph.ingestMicSampleOnWorkQueue(floats(1024, 48000, start, 0.1f, 0.1f));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_FLOAT_EQ(sampleAt(chunks[0], 0), 0.1f) << "the system ring is not mixed while disabled";
}

TEST_F(RecordingAudioGraphTest, AfterAnOffSpanTheMixResumesAtTheCaptureTime)
{
    // The picture keeps its capture times over a pause or a muted span; so does the sound.
    graph.setSystemEnabled(false);
    graph.ingestMicSampleOnWorkQueue(floats(1024, 48000, start));
    graph.setMicEnabled(false);
    graph.ingestMicSampleOnWorkQueue(floats(1024, 48000, start.plus(1024, 48000)));
    // The buffer that arrives while the microphone is disabled yields no chunk.
    EXPECT_EQ(chunks.size(), 1u);
    graph.setMicEnabled(true);
    graph.ingestMicSampleOnWorkQueue(floats(1024, 48000, start.plus(96000, 48000)));
    ASSERT_EQ(chunks.size(), 2u);
    // The chunk after the off span is stamped with its capture time, 2 s after start, not right
    // after the last chunk.
    EXPECT_EQ(chunks[1].pts, start.plus(96000, 48000));
}

TEST_F(RecordingAudioGraphTest, LeftoverBeforeAGapGoesOutAtItsOwnTime)
{
    graph.setSystemEnabled(false);
    graph.ingestMicSampleOnWorkQueue(floats(1500, 48000, start));
    // 1500 frames give one 1024-frame chunk and leave 476 frames waiting.
    ASSERT_EQ(chunks.size(), 1u);
    // A ten-second pause: the 476 frames still waiting leave before the new run starts.
    const MediaTime resumed = start.plus(10, 1);
    graph.ingestMicSampleOnWorkQueue(floats(1024, 48000, resumed));
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].pts, start.plus(1024, 48000));
    EXPECT_EQ(chunks[1].frameCount, 476);
    EXPECT_EQ(chunks[2].pts, resumed);
}

TEST_F(RecordingAudioGraphTest, ADriftingMicrophoneIsStampedWithinTheToleranceOfItsCaptureTimes)
{
    // 480-frame buffers from a device whose clock runs 0.5 % fast or slow against ours: the
    // counts and the time stamps part by 5 ms every second.
    for (const double rate : {48000.0 * 1.005, 48000.0 * 0.995}) {
        RecordingAudioGraph drifting;
        std::vector<AudioSampleBuffer> out;
        drifting.onMixedSample = [&](const AudioSampleBuffer& chunk) { out.push_back(chunk); };
        drifting.setSystemEnabled(false);
        std::vector<MediaTime> bufferTimes;
        for (int i = 0; i < 1000; ++i) {
            // Each buffer is stamped in nanoseconds with the time its first frame was taken at the
            // device's true rate, while its data claims 48 kHz.
            bufferTimes.push_back(start.plus(qint64(double(i) * 480 / rate * 1e9), 1000000000));
            drifting.ingestMicSampleOnWorkQueue(floats(480, 48000, bufferTimes.back()));
        }
        ASSERT_GT(out.size(), 400u);
        qint64 frame = 0;
        double worst = 0;
        for (const AudioSampleBuffer& chunk : out) {
            // The capture time of the chunk's first frame.
            const MediaTime captured = bufferTimes[size_t(frame / 480)].plus(frame % 480, qint32(rate));
            worst = std::max(worst, std::fabs(chunk.pts.seconds() - captured.seconds()));
            frame += chunk.frameCount;
        }
        // Every chunk is stamped within 10.5 ms of when its first frame was captured.
        EXPECT_LE(worst, 0.0105) << rate;
    }
}

TEST_F(RecordingAudioGraphTest, SystemAudioIsMixedAtItsOwnCaptureTime)
{
    // System audio that starts later than the microphone joins part-way into a chunk.
    graph.ingestMicSampleOnWorkQueue(floats(512, 48000, start, 0.0f, 0.0f));
    // System audio begins 600 frames after the microphone's first frame, so frames 0 to 599 of the
    // first chunk hold the microphone's silence only.
    graph.ingestSystemSampleOnWorkQueue(floats(2048, 48000, start.plus(600, 48000), 0.5f, 0.5f));
    graph.ingestMicSampleOnWorkQueue(floats(512, 48000, start.plus(512, 48000), 0.0f, 0.0f));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].pts, start);
    EXPECT_FLOAT_EQ(sampleAt(chunks[0], 599 * 2), 0.0f);
    EXPECT_FLOAT_EQ(sampleAt(chunks[0], 600 * 2), 0.5f);

    // At the end, what the system audio holds beyond the microphone's last audio follows it.
    graph.flushOnWorkQueue();
    qint64 frames = 0;
    for (const AudioSampleBuffer& chunk : chunks) {
        frames += chunk.frameCount;
    }
    // The flush runs on to the end of the system audio, 600 + 2048 = 2648 frames, sent as chunks
    // of 1024, 1024 and 600.
    EXPECT_EQ(frames, 600 + 2048);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].pts, start.plus(1024, 48000));
    EXPECT_EQ(chunks[2].pts, start.plus(2048, 48000));
    // Frame 599 of the last chunk is absolute frame 2647, the system audio's last frame.
    EXPECT_FLOAT_EQ(sampleAt(chunks[2], 599 * 2), 0.5f);
}

TEST_F(RecordingAudioGraphTest, InterleavedLevelFollowsTheLeftChannel) {
    graph.ingestMicSampleOnWorkQueue(floats(64, 48000, start, 0.1f, 0.9f));
    // The level is taken from the left channel only: 0.1, not the right's 0.9.
    EXPECT_FLOAT_EQ(graph.currentMicLevel(), 0.1f);
}

TEST_F(RecordingAudioGraphTest, FlushEmitsWhatIsLeftDownToOneFrame) {
    graph.setSystemEnabled(false);
    graph.ingestMicSampleOnWorkQueue(floats(1, 48000, start));
    graph.flushOnWorkQueue();
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].frameCount, 1);
    // A second flush with nothing left emits no chunk.
    graph.flushOnWorkQueue();
    EXPECT_EQ(chunks.size(), 1u) << "an empty ring emits nothing";
}

TEST_F(RecordingAudioGraphTest, ReArmTakesANewAnchorFromTheNextBuffer) {
    graph.setSystemEnabled(false);
    graph.ingestMicSampleOnWorkQueue(floats(1500, 48000, start));
    // The reset drops the 1500 − 1024 = 476 frames waiting in the ring. The next buffer, 7 s
    // later, sets a new anchor for the time stamps.
    graph.resetForReArm();
    const MediaTime later = start.plus(7, 1);
    graph.ingestMicSampleOnWorkQueue(floats(1024, 48000, later));
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].pts, later);
    EXPECT_TRUE(graph.diagnosticsSummary().endsWith(QStringLiteral("micRing=0 sysRing=0")));
}

TEST_F(RecordingAudioGraphTest, PassthroughConvertsWithoutMixingOrMetering) {
    // Passthrough converts the 441 frames from 44.1 kHz without metering and without calling
    // onMixedSample; a buffer whose dataReady is false gives nullopt.
    const std::optional<AudioSampleBuffer> out =
        graph.makeCanonicalPassthrough(floats(441, 44100, start, 0.4f, 0.4f));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->format, AudioFormat::canonical());
    EXPECT_EQ(out->pts, start);
    EXPECT_GT(out->frameCount, 400);
    EXPECT_EQ(graph.currentSystemLevel(), 0.0f);
    EXPECT_TRUE(chunks.empty());
    AudioSampleBuffer notReady = floats(10, 48000, start);
    notReady.dataReady = false;
    EXPECT_FALSE(graph.makeCanonicalPassthrough(notReady));
}

TEST_F(RecordingAudioGraphTest, ConverterThatCannotBeBuiltDropsTheBufferWithoutStopping) {
    // With a converter factory that always fails, each buffer is still metered and counted as
    // input but is neither converted nor emitted, and the graph carries on.
    RecordingAudioGraph failing([](const AudioFormat&, const AudioFormat&) { return nullptr; });
    int emitted = 0;
    failing.onMixedSample = [&](const AudioSampleBuffer&) { ++emitted; };
    failing.ingestMicSampleOnWorkQueue(floats(2048, 48000, start, 0.3f, 0.3f));
    EXPECT_EQ(emitted, 0);
    EXPECT_FLOAT_EQ(failing.currentMicLevel(), 0.3f);
    EXPECT_TRUE(failing.diagnosticsSummary().startsWith(QStringLiteral("micIn=1 micConv=0 ")));
}

TEST_F(RecordingAudioGraphTest, FormatChangeBuildsAFreshConverter) {
    graph.setSystemEnabled(false);
    graph.ingestMicSampleOnWorkQueue(floats(1024, 48000, start));
    AudioSampleBuffer mono;
    // The buffer is mono int16 at 16 kHz: 1600 frames × 2 bytes = 3200 bytes. The format change
    // makes micConv reach 2.
    mono.format = {AudioFormat::SampleFormat::int16, 16000, 1, true};
    mono.frameCount = 1600;
    mono.pts = start.plus(1, 1);
    mono.data = QByteArray(3200, '\0');
    graph.ingestMicSampleOnWorkQueue(mono);
    EXPECT_TRUE(graph.diagnosticsSummary().startsWith(QStringLiteral("micIn=2 micConv=2 ")));
}

TEST(RecordingAudioGraphStaticTest, PeakOfEachSampleLayout) {
    const MediaTime t = MediaTime::fromSeconds(0);
    AudioSampleBuffer planar;
    planar.format = {AudioFormat::SampleFormat::float32, 48000, 2, false};
    planar.frameCount = 2;
    // For planar data the peak is the largest absolute value over all samples of both channels,
    // 0.7.
    const float planarSamples[] = {0.1f, -0.2f, 0.7f, -0.3f};
    planar.data = QByteArray(reinterpret_cast<const char*>(planarSamples), sizeof planarSamples);
    planar.pts = t;
    EXPECT_FLOAT_EQ(RecordingAudioGraph::computePeak(planar), 0.7f);

    AudioSampleBuffer shorts;
    shorts.format = {AudioFormat::SampleFormat::int16, 48000, 2, true};
    shorts.frameCount = 2;
    const qint16 shortSamples[] = {100, -32768, 0, 16384};
    shorts.data = QByteArray(reinterpret_cast<const char*>(shortSamples), sizeof shortSamples);
    // −32768 maps to full scale, 1.0.
    EXPECT_FLOAT_EQ(RecordingAudioGraph::computePeak(shorts), 1.0f);

    // A float above 1 is capped at 1.0, and an empty buffer has a peak of 0.
    EXPECT_FLOAT_EQ(RecordingAudioGraph::computePeak(floats(4, 48000, t, 1.7f, 0.0f)), 1.0f);
    EXPECT_FLOAT_EQ(RecordingAudioGraph::computePeak(AudioSampleBuffer{}), 0.0f);
}

TEST(RecordingAudioGraphStaticTest, BarCountOverAThirtyDecibelRange) {
    // Each pair is a level and the bar count it should give on a five-bar meter. Levels above 1
    // give every bar and negative levels give none.
    const std::vector<std::pair<float, int>> cases = {
        {0.0f, 0}, {0.001f, 0}, {0.002f, 1}, {0.04f, 1}, {0.1f, 2},  {0.2f, 3},
        {0.5f, 4}, {0.6f, 5},   {1.0f, 5},   {3.0f, 5},  {-1.0f, 0},
    };
    for (const auto& [level, bars] : cases) {
        EXPECT_EQ(RecordingAudioGraph::barCount(level, 5), bars) << level;
    }
    // A bar total of zero or less always gives 0.
    EXPECT_EQ(RecordingAudioGraph::barCount(1.0f, 0), 0);
    EXPECT_EQ(RecordingAudioGraph::barCount(1.0f, -3), 0);
}

} // namespace
