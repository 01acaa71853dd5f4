/*
 * Checks how RecordingWriterSettings turns a WriterLadder rung, a frame size, a bit rate and a
 * frame rate into video and audio encoder settings, calling its static bitrate, videoSettings and
 * audioSettings functions with no shared state between tests. The expected option maps fix each
 * encoder's name, its hardware flag and its exact options for every rung.
 */
#include "Services/RecordingWriterSettings.h"

#include <gtest/gtest.h>

namespace {

using Rung = WriterLadder::Rung;

TEST(RecordingWriterSettingsTest, BitRateFollowsThePixelCountWithAFloor) {
    // The expected rates scale linearly from 8,000,000 at 1920x1080 and are truncated. For
    // example, 1280x720 is 921,600 pixels, and 8,000,000 × 921,600 / 2,073,600 = 3,555,555.5,
    // which is kept as 3,555,555. Small sizes, and zero pixels, stop at the 1,000,000 floor.
    const std::vector<std::pair<qint64, int>> cases = {
        {1920 * 1080, 8000000}, {3840 * 2160, 32000000}, {1280 * 720, 3555555}, {320 * 240, 1000000},
        {0, 1000000},           {2560 * 1600, 15802469},
    };
    for (const auto& [pixels, bitrate] : cases) {
        EXPECT_EQ(RecordingWriterSettings::bitrate(pixels), bitrate) << pixels;
    }
}

// Builds the options every H.264 choice is expected to carry at 1080p60 and 8 Mb/s. A non-empty
// extraKey adds one more entry, so the software rungs can add their preset.
QMap<QString, QString> h264Options(const QString& extraKey = {}, const QString& extraValue = {}) {
    QMap<QString, QString> options{
        {"b", "8000000"}, {"g", "120"}, {"bf", "0"}, {"profile", "main"}, {"coder", "cavlc"}};
    if (!extraKey.isEmpty()) {
        options.insert(extraKey, extraValue);
    }
    return options;
}

TEST(RecordingWriterSettingsTest, H264RungsMapOntoVaapiOrX264) {
    const VideoEncoderSettings hardware =
        RecordingWriterSettings::videoSettings(Rung::hardwareH264AACMP4, 1920, 1080, 8000000, 60);
    EXPECT_EQ(hardware.codec, QStringLiteral("h264"));
    EXPECT_EQ(hardware.width, 1920);
    EXPECT_EQ(hardware.height, 1080);
    EXPECT_EQ(hardware.fps, 60);
    ASSERT_EQ(hardware.encoders.size(), 1);
    // The hardware rung expects exactly the shared options, with no preset or threads entry.
    EXPECT_EQ(hardware.encoders[0], (VideoEncoderChoice{"h264_vaapi", true, h264Options()}));

    for (Rung rung : {Rung::softwareH264AACMP4, Rung::softwareH264LPCMMOV}) {
        const VideoEncoderSettings software =
            RecordingWriterSettings::videoSettings(rung, 1920, 1080, 8000000, 60);
        ASSERT_EQ(software.encoders.size(), 1);
        // Both software rungs map to the same x264 choice whatever their audio and container, with
        // the real-time preset and two threads at 1080p.
        QMap<QString, QString> options = h264Options("preset", RecordingWriterSettings::realTimeX264Preset);
        options.insert("threads", "2");
        EXPECT_EQ(software.encoders[0], (VideoEncoderChoice{"libx264", false, options}));
    }
    // At 3840x2160 and 30 fps the thread count rises to 4 and the keyframe interval halves to 60.
    // That is two seconds of frames, just as 120 is at 60 fps.
    const VideoEncoderSettings large =
        RecordingWriterSettings::videoSettings(Rung::softwareH264AACMP4, 3840, 2160, 32000000, 30);
    EXPECT_EQ(large.encoders[0].options.value("threads"), QStringLiteral("4"));
    EXPECT_EQ(large.encoders[0].options.value("g"), QStringLiteral("60"));
}

TEST(RecordingWriterSettingsTest, HevcPrefersVaapiThenX265TaggedForQuickTime) {
    const VideoEncoderSettings hevc =
        RecordingWriterSettings::videoSettings(Rung::hevcAACMOV, 1280, 720, 3555555, 30);
    EXPECT_EQ(hevc.codec, QStringLiteral("hevc"));
    EXPECT_EQ(hevc.codecTag, QStringLiteral("hvc1"));
    // The hardware encoder is listed first and the software one second.
    ASSERT_EQ(hevc.encoders.size(), 2);
    EXPECT_EQ(hevc.encoders[0].encoder, QStringLiteral("hevc_vaapi"));
    EXPECT_TRUE(hevc.encoders[0].hardware);
    EXPECT_EQ(hevc.encoders[1].encoder, QStringLiteral("libx265"));
    EXPECT_FALSE(hevc.encoders[1].hardware);
    for (const VideoEncoderChoice& choice : hevc.encoders) {
        EXPECT_EQ(choice.options.value("b"), QStringLiteral("3555555"));
        EXPECT_EQ(choice.options.value("g"), QStringLiteral("60"));
        EXPECT_EQ(choice.options.value("bf"), QStringLiteral("0"));
        EXPECT_EQ(choice.options.value("profile"), QStringLiteral("main"));
        EXPECT_FALSE(choice.options.contains("coder")) << "no entropy mode for HEVC";
    }
}

TEST(RecordingWriterSettingsTest, ProResIgnoresBitRateAndFrameRate) {
    const VideoEncoderSettings proRes =
        RecordingWriterSettings::videoSettings(Rung::proResLPCMMOV, 1920, 1080, 8000000, 60);
    EXPECT_EQ(proRes.codec, QStringLiteral("prores"));
    ASSERT_EQ(proRes.encoders.size(), 1);
    // ProRes gets only the proxy profile: neither the 8,000,000 rate nor the 60 fps appears in its
    // options.
    EXPECT_EQ(proRes.encoders[0], (VideoEncoderChoice{"prores_ks", false, {{"profile", "proxy"}}}));
}

TEST(RecordingWriterSettingsTest, AudioIsAacOrSixteenBitLittleEndianPcm) {
    // Every rung is checked at 48 kHz stereo. Rungs whose audio codec is lpcm expect signed 16-bit
    // little-endian interleaved PCM with no bit rate; all others expect AAC at 128 kb/s with no
    // PCM depth.
    for (Rung rung : WriterLadder::allRungs) {
        const AudioEncoderSettings audio = RecordingWriterSettings::audioSettings(rung);
        EXPECT_EQ(audio.sampleRate, 48000);
        EXPECT_EQ(audio.channels, 2);
        if (WriterLadder::audioCodec(rung) == QStringLiteral("lpcm")) {
            EXPECT_EQ(audio.encoder, QStringLiteral("pcm_s16le"));
            EXPECT_EQ(audio.linearPCMBitDepth, 16);
            EXPECT_FALSE(audio.linearPCMIsFloat);
            EXPECT_FALSE(audio.linearPCMIsBigEndian);
            EXPECT_FALSE(audio.linearPCMIsNonInterleaved);
            EXPECT_EQ(audio.bitrate, 0);
        } else {
            EXPECT_EQ(audio.encoder, QStringLiteral("aac"));
            EXPECT_EQ(audio.bitrate, 128000);
            EXPECT_EQ(audio.linearPCMBitDepth, 0);
        }
    }
}

} // namespace
