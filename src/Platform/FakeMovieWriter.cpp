/*
 * Acts out a movie writer's life: startWriting moves to writing or failed, and appends are
 * recorded only while writing. finishWriting completes the movie, and cancelWriting marks anything
 * not completed as cancelled. A failure sets both m_error and the failed status, so later appends
 * and finish return false.
 */
#include "Platform/FakeMovieWriter.h"

#include <QFile>

FakeMovieWriter::FakeMovieWriter(QString path, MovieWriterSettings settings)
    : m_path(std::move(path))
    , m_settings(std::move(settings))
{
}

bool FakeMovieWriter::startWriting()
{
    QFile file(m_path);
    // Opening for writing truncates any existing file to empty.
    if (!file.open(QIODevice::WriteOnly)) {
        m_error =
            WriterError::make(WriterError::writerDomain, -2, QStringLiteral("could not create the file"));
        m_status = Status::failed;
        return false;
    }
    if (startError) {
        m_error = startError;
        m_status = Status::failed;
        return false;
    }
    m_status = Status::writing;
    return true;
}

void FakeMovieWriter::startSession(MediaTime sourceTime)
{
    // Only the first call counts; later ones leave the session start unchanged.
    if (!m_sessionStart) {
        m_sessionStart = sourceTime;
    }
}

bool FakeMovieWriter::appendVideo(const QImage& frame, MediaTime pts)
{
    if (m_status != Status::writing) {
        return false;
    }
    // Compared before the count grows, so failVideoAppendAt 0 fails the first frame, and 2 fails
    // the third after two are recorded.
    if (failVideoAppendAt && *failVideoAppendAt == m_videoAppends) {
        m_error = appendError;
        m_status = Status::failed;
        return false;
    }
    ++m_videoAppends;
    m_videoTimes << pts;
    m_videoSizes << frame.size();
    // cacheKey lets a test tell whether the same image was appended again.
    m_videoImageKeys << frame.cacheKey();
    return true;
}

bool FakeMovieWriter::appendAudio(const AudioSampleBuffer& buffer)
{
    // An audio failure leaves the status as writing, unlike a video failure.
    if (m_status != Status::writing || !hasAudioInput() || failAudioAppends) {
        return false;
    }
    m_audio << buffer;
    return true;
}

bool FakeMovieWriter::finishWriting()
{
    if (m_status != Status::writing) {
        return false;
    }
    if (failFinish) {
        m_error = appendError;
        m_status = Status::failed;
        return false;
    }
    m_status = Status::completed;
    return true;
}

void FakeMovieWriter::cancelWriting()
{
    // Cancelling from unknown or failed also ends as cancelled; only a completed movie keeps its
    // status.
    if (m_status != Status::completed) {
        m_status = Status::cancelled;
    }
}
