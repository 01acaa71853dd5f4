#pragma once

#include "Platform/MovieWriterSettings.h"
#include "Services/WriterLadder.h"

// The encoder settings of each ladder rung, in FFmpeg's terms.
class RecordingWriterSettings {
public:
    // The x264 preset for real-time recording. ultrafast keeps a 1080p60 recording near half a
    // core together with the colour conversion; its larger files matter less than dropped frames.
    // (A movie is written to a file, so x264's zero-latency tuning, which costs CPU in thread
    // hand-offs, buys nothing here.)
    static const QString realTimeX264Preset;

    RecordingWriterSettings() = delete;

    // Average video bit rate: 8 Mbit/s at 1920 × 1080, linear in the pixel count, at least 1 Mbit/s.
    static int bitrate(qint64 pixelCount);

    static VideoEncoderSettings videoSettings(WriterLadder::Rung rung, int pixelWidth, int pixelHeight,
                                              int bitrate, int fps);
    static VideoEncoderSettings h264VideoSettings(bool forceSoftware, int pixelWidth, int pixelHeight,
                                                  int bitrate, int fps);
    static VideoEncoderSettings hevcVideoSettings(int pixelWidth, int pixelHeight, int bitrate, int fps);
    static VideoEncoderSettings proResVideoSettings(int pixelWidth, int pixelHeight);
    static AudioEncoderSettings audioSettings(WriterLadder::Rung rung);
};
