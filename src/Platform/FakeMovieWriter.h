#pragma once

#include "Platform/MovieWriter.h"

#include <QList>
#include <QSize>

// A MovieWriter for tests: records what it is given, creates its (empty) file like a real writer
// and fails where told to.
class FakeMovieWriter final : public MovieWriter {
public:
    FakeMovieWriter(QString path, MovieWriterSettings settings);

    // Makes startWriting fail with this error (the file is created first, as a muxer would).
    std::optional<WriterError> startError;
    // Makes the video append with this zero-based index fail with appendError.
    std::optional<int> failVideoAppendAt;
    WriterError appendError =
        WriterError::make(WriterError::writerDomain, -1, QStringLiteral("fake failure"));
    // Makes every audio append fail (the writer stays usable, as an encoder refusing a buffer).
    bool failAudioAppends = false;
    // Makes finishWriting fail with appendError.
    bool failFinish = false;
    // Makes isReadyForMoreMediaData answer false while writing.
    bool busy = false;

    const MovieWriterSettings& settings() const { return m_settings; }
    const QList<MediaTime>& videoTimes() const { return m_videoTimes; }
    const QList<QSize>& videoSizes() const { return m_videoSizes; }
    const QList<qint64>& videoImageKeys() const { return m_videoImageKeys; }
    const QList<AudioSampleBuffer>& audioBuffers() const { return m_audio; }
    std::optional<MediaTime> sessionStart() const { return m_sessionStart; }

    bool startWriting() override;
    void startSession(MediaTime sourceTime) override;
    bool hasAudioInput() const override { return m_settings.audio.has_value(); }
    bool isReadyForMoreMediaData() const override { return m_status == Status::writing && !busy; }
    bool appendVideo(const QImage& frame, MediaTime pts) override;
    bool appendAudio(const AudioSampleBuffer& buffer) override;
    bool finishWriting() override;
    void cancelWriting() override;
    Status status() const override { return m_status; }
    std::optional<WriterError> error() const override { return m_error; }
    QString path() const override { return m_path; }

private:
    QString m_path;
    MovieWriterSettings m_settings;
    Status m_status = Status::unknown;
    std::optional<WriterError> m_error;
    std::optional<MediaTime> m_sessionStart;
    QList<MediaTime> m_videoTimes;
    QList<QSize> m_videoSizes;
    QList<qint64> m_videoImageKeys;
    QList<AudioSampleBuffer> m_audio;
    int m_videoAppends = 0;
};
