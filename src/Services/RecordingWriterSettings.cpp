#include "Services/RecordingWriterSettings.h"

const QString RecordingWriterSettings::realTimeX264Preset = QStringLiteral("ultrafast");

int RecordingWriterSettings::bitrate(qint64 pixelCount) {
    const double scaled = double(pixelCount) / 2073600.0 * 8000000.0;
    const qint64 truncated = qint64(scaled);
    return int(std::max<qint64>(truncated, 1000000));
}

VideoEncoderSettings RecordingWriterSettings::videoSettings(WriterLadder::Rung rung, int pixelWidth,
                                                            int pixelHeight, int bitrate, int fps) {
    VideoEncoderSettings settings;
    switch (WriterLadder::videoCodec(rung)) {
    case WriterLadder::VideoCodec::h264:
        settings =
            h264VideoSettings(WriterLadder::usesSoftwareEncoder(rung), pixelWidth, pixelHeight, bitrate, fps);
        break;
    case WriterLadder::VideoCodec::hevc:
        settings = hevcVideoSettings(pixelWidth, pixelHeight, bitrate, fps);
        break;
    case WriterLadder::VideoCodec::proRes422Proxy:
        settings = proResVideoSettings(pixelWidth, pixelHeight);
        break;
    }
    // The frame rate times the stream even where the encoder itself ignores it (ProRes).
    settings.fps = fps;
    return settings;
}

namespace {

// Options every real-time stream shares: average bit rate, a key frame at least every two
// seconds (so a movie cut short loses little and seeks well), and no B-frames, which would hold
// frames back and reorder them.
QMap<QString, QString> commonOptions(int bitrate, int fps) {
    return {{QStringLiteral("b"), QString::number(bitrate)},
            {QStringLiteral("g"), QString::number(fps * 2)},
            {QStringLiteral("bf"), QStringLiteral("0")}};
}

} // namespace

VideoEncoderSettings RecordingWriterSettings::h264VideoSettings(bool forceSoftware, int pixelWidth,
                                                                int pixelHeight, int bitrate, int fps) {
    QMap<QString, QString> options = commonOptions(bitrate, fps);
    options.insert(QStringLiteral("profile"), QStringLiteral("main"));
    options.insert(QStringLiteral("coder"), QStringLiteral("cavlc"));

    VideoEncoderChoice choice;
    if (forceSoftware) {
        options.insert(QStringLiteral("preset"), realTimeX264Preset);
        // Two frame threads keep 1080p60 ahead of real time with the least CPU; more threads
        // mostly add synchronisation (measured ~0.55 core against ~0.7 with x264's default).
        // Larger captures need the extra threads to come close to real time at all.
        options.insert(QStringLiteral("threads"), qint64(pixelWidth) * pixelHeight > 2073600
                                                      ? QStringLiteral("4")
                                                      : QStringLiteral("2"));
        choice = {QStringLiteral("libx264"), false, options};
    } else {
        choice = {QStringLiteral("h264_vaapi"), true, options};
    }
    return {QStringLiteral("h264"), pixelWidth, pixelHeight, fps, QString(), {choice}};
}

VideoEncoderSettings RecordingWriterSettings::hevcVideoSettings(int pixelWidth, int pixelHeight, int bitrate,
                                                                int fps) {
    QMap<QString, QString> hardware = commonOptions(bitrate, fps);
    hardware.insert(QStringLiteral("profile"), QStringLiteral("main"));
    QMap<QString, QString> software = commonOptions(bitrate, fps);
    software.insert(QStringLiteral("profile"), QStringLiteral("main"));
    software.insert(QStringLiteral("preset"), QStringLiteral("ultrafast"));
    software.insert(QStringLiteral("x265-params"), QStringLiteral("log-level=error"));
    // hvc1 is the tag QuickTime players require for HEVC in a movie file.
    return {QStringLiteral("hevc"),
            pixelWidth,
            pixelHeight,
            fps,
            QStringLiteral("hvc1"),
            {{QStringLiteral("hevc_vaapi"), true, hardware}, {QStringLiteral("libx265"), false, software}}};
}

VideoEncoderSettings RecordingWriterSettings::proResVideoSettings(int pixelWidth, int pixelHeight) {
    // ProRes is intra-only at a bit rate of its own; frame rate and bit rate do not apply.
    return {QStringLiteral("prores"),
            pixelWidth,
            pixelHeight,
            0,
            QString(),
            {{QStringLiteral("prores_ks"), false, {{QStringLiteral("profile"), QStringLiteral("proxy")}}}}};
}

AudioEncoderSettings RecordingWriterSettings::audioSettings(WriterLadder::Rung rung) {
    AudioEncoderSettings settings;
    settings.sampleRate = 48000;
    settings.channels = 2;
    if (WriterLadder::audioCodec(rung) == QStringLiteral("lpcm")) {
        settings.encoder = QStringLiteral("pcm_s16le");
        settings.linearPCMBitDepth = 16;
        settings.linearPCMIsFloat = false;
        settings.linearPCMIsBigEndian = false;
        settings.linearPCMIsNonInterleaved = false;
    } else {
        settings.encoder = QStringLiteral("aac");
        settings.bitrate = 128000;
    }
    return settings;
}
