#pragma once

#include "Platform/AudioSampleBuffer.h"
#include "Platform/MediaTime.h"
#include "Platform/MovieWriterSettings.h"
#include "Platform/WriterError.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Writes one movie file: a video stream from screen images and, optionally, an audio stream.
// Used from one thread at a time (the recording's writer queue). Time stamps are on the capture
// clock; the session start maps to time 0 in the movie.
class MovieWriter {
public:
    // Raw values are what logs and analytics report as the writer status.
    enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };
    using Factory =
        std::function<std::unique_ptr<MovieWriter>(const QString& path, const MovieWriterSettings&)>;

    virtual ~MovieWriter() = default;

    // FFmpeg's writer, from its library, loaded on first use; the factory makes null writers when
    // that library can't be loaded.
    static Factory standardFactory();

    // Creates the file and sets up the container, encoders and streams. False (status failed,
    // error set) when any of them cannot be set up.
    virtual bool startWriting() = 0;
    virtual void startSession(MediaTime sourceTime) = 0;
    virtual bool hasAudioInput() const = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    // Encodes one frame shown from the given time on. False when the encoder or the file failed;
    // the writer is then failed and takes nothing more.
    virtual bool appendVideo(const QImage& frame, MediaTime pts) = 0;
    // Encodes audio of any PCM format; it is converted to the stream's format.
    virtual bool appendAudio(const AudioSampleBuffer& buffer) = 0;
    // Drains the encoders and closes the file. False when that failed (status failed).
    virtual bool finishWriting() = 0;
    // Stops at once without closing the file properly. The file stays; a movie written so far
    // plays up to its last completed fragment.
    virtual void cancelWriting() = 0;

    virtual Status status() const = 0;
    virtual std::optional<WriterError> error() const = 0;
    virtual QString path() const = 0;
};
