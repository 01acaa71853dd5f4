/*
 * Unit tests for the static helpers of RecordingWriterCore: peak metering, silent-audio and
 * duplicate-frame synthesis, output URL extensions and the audio format hint. Each test builds its
 * inputs directly and checks the returned values, including the empty result a helper gives on
 * unusable input.
 */
#include "Services/RecordingWriterCore.h"

#include <gtest/gtest.h>

namespace {

TEST(RecordingWriterCoreTest, PeakLevelOnlyForFloatAudio) {
    const MediaTime t = MediaTime::fromSeconds(1);
    AudioSampleBuffer shorts =
        AudioSampleBuffer::silence(4, {AudioFormat::SampleFormat::int16, 48000, 2, true}, t);
    // Non-float samples give no level at all, rather than zero.
    EXPECT_EQ(RecordingWriterCore::peakLevel(shorts), std::nullopt);
    // The peak is the largest absolute sample, capped at 1.0, so -1.7 reports 1.0.
    EXPECT_EQ(
        RecordingWriterCore::peakLevel(AudioSampleBuffer::fromInterleavedFloats({0.2f, -1.7f}, 2, 48000, t)),
        1.0f);
    // Every channel counts here, unlike the mix graph's meter.
    EXPECT_EQ(
        RecordingWriterCore::peakLevel(AudioSampleBuffer::fromInterleavedFloats({0.2f, -0.6f}, 2, 48000, t)),
        0.6f);
    // The canonical format is float, so silence in it reads 0.0 rather than nullopt.
    EXPECT_EQ(RecordingWriterCore::peakLevel(AudioSampleBuffer::silence(8, AudioFormat::canonical(), t)),
              0.0f);
}

TEST(RecordingWriterCoreTest, SilentBufferIsStereoFloatAtTheGivenTime) {
    const MediaTime at = MediaTime::fromSeconds(3.5);
    const auto silent = RecordingWriterCore::makeSilentAudioBuffer(1024, at);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->format, AudioFormat::canonical());
    EXPECT_EQ(silent->frameCount, 1024);
    // 1024 frames, times 2 channels, times 4 bytes per float sample, gives 8192 zero bytes.
    EXPECT_EQ(silent->data, QByteArray(8192, '\0'));
    EXPECT_EQ(silent->pts, at);
    // A zero frame count produces no buffer.
    EXPECT_FALSE(RecordingWriterCore::makeSilentAudioBuffer(0, at));
}

TEST(RecordingWriterCoreTest, DuplicateFrameSharesThePictureAtANewTime) {
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const auto copy = RecordingWriterCore::makeDuplicateFrame(picture, MediaTime::fromSeconds(2));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->image, picture);
    EXPECT_EQ(copy->pts, MediaTime::fromSeconds(2));
    EXPECT_EQ(RecordingWriterCore::frameStatus(*copy), ScreenFrameStatus::complete);
    // An empty picture gives no frame, and a default-constructed sample reports no status.
    EXPECT_FALSE(RecordingWriterCore::makeDuplicateFrame(QImage(), MediaTime::fromSeconds(2)));
    EXPECT_EQ(RecordingWriterCore::frameStatus(ScreenSample{}), std::nullopt);
}

TEST(RecordingWriterCoreTest, UrlTakesTheContainerAsItsLastExtension) {
    // Only the last extension is replaced. A path without one gains the container as its
    // extension, and earlier dots or spaces are kept.
    const struct {
        const char* path;
        const char* container;
        const char* expected;
    } cases[] = {
        {"/m/A.mp4", "mp4", "/m/A.mp4"},
        {"/m/A.tmp.mp4", "mov", "/m/A.tmp.mov"},
        {"/m/A (2).mp4", "mov", "/m/A (2).mov"},
        {"/m/A", "mov", "/m/A.mov"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            RecordingWriterCore::url(QUrl::fromLocalFile(c.path), QLatin1String(c.container)).toLocalFile(),
            QLatin1String(c.expected));
    }
}

TEST(RecordingWriterCoreTest, AudioSourceHintIsTheMixFormatOrTheCapturedOne) {
    const AudioFormat captured{AudioFormat::SampleFormat::int16, 44100, 2, true};
    // With the flag set, the hint is the canonical format; otherwise the captured format passes
    // through, even when it is absent.
    EXPECT_EQ(RecordingWriterCore::audioSourceFormatHint(true, captured), AudioFormat::canonical());
    EXPECT_EQ(RecordingWriterCore::audioSourceFormatHint(false, captured), captured);
    EXPECT_EQ(RecordingWriterCore::audioSourceFormatHint(false, std::nullopt), std::nullopt);
}

} // namespace
