#pragma once

#include "Platform/AudioFormat.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One FFmpeg encoder that may serve a video stream, with the options handed to it when it is
// opened (codec-context options such as "b" and "g" and the encoder's private ones).
struct VideoEncoderChoice {
    QString encoder;
    // A VAAPI encoder: frames are uploaded to GPU surfaces and a render node must be present.
    bool hardware = false;
    QMap<QString, QString> options;

    bool operator==(const VideoEncoderChoice& other) const = default;
};

// The video stream of a movie. Encoders are tried in order; the first that opens is used.
struct VideoEncoderSettings {
    QString codec; // "h264", "hevc" or "prores"
    int width = 0;
    int height = 0;
    int fps = 30;
    // The codec tag written into the container (e.g. "hvc1"); empty for the muxer's default.
    QString codecTag;
    QList<VideoEncoderChoice> encoders;
};

// The audio stream of a movie.
struct AudioEncoderSettings {
    QString encoder; // "aac" or "pcm_s16le"
    int sampleRate = 48000;
    int channels = 2;
    // Bits per second of a compressing encoder; 0 for PCM.
    int bitrate = 0;
    // PCM layout (ignored by compressing encoders).
    int linearPCMBitDepth = 0;
    bool linearPCMIsFloat = false;
    bool linearPCMIsBigEndian = false;
    bool linearPCMIsNonInterleaved = false;
};

// Everything a movie writer needs to open a file.
struct MovieWriterSettings {
    QString container; // "mp4" or "mov": the muxer and the file's extension
    VideoEncoderSettings video;
    std::optional<AudioEncoderSettings> audio;
    // The format audio is expected to arrive in; the writer converts whatever actually comes.
    std::optional<AudioFormat> audioSourceHint;
};
