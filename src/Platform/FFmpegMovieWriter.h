#pragma once

#include "Platform/MovieWriter.h"

#include <memory>

// MovieWriter on FFmpeg: libavcodec encoders, libavformat MP4/QuickTime muxers, libswscale and
// libswresample for conversion. Movies are written as fragmented MP4/QuickTime so a recording
// that is cut short (encoder failure, crash, full disk) still plays up to its last fragment.
class FFmpegMovieWriter final : public MovieWriter {
public:
    FFmpegMovieWriter(QString path, MovieWriterSettings settings);
    ~FFmpegMovieWriter() override;

    static Factory factory();

    bool startWriting() override;
    void startSession(MediaTime sourceTime) override;
    bool hasAudioInput() const override;
    bool isReadyForMoreMediaData() const override;
    bool appendVideo(const QImage& frame, MediaTime pts) override;
    bool appendAudio(const AudioSampleBuffer& buffer) override;
    bool finishWriting() override;
    void cancelWriting() override;
    Status status() const override { return m_status; }
    std::optional<WriterError> error() const override { return m_error; }
    QString path() const override { return m_path; }

    // The encoder that opened the video stream (e.g. "libx264"); empty before startWriting.
    QString videoEncoderName() const;

private:
    struct Impl;

    bool fail(WriterError error);

    QString m_path;
    MovieWriterSettings m_settings;
    Status m_status = Status::unknown;
    std::optional<WriterError> m_error;
    std::unique_ptr<Impl> d;
};
