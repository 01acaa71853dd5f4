#pragma once

// Movies as the start-up salvage finds them: the app's own, cut off where a killed writer leaves
// them, and other programs' finished ones.
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/FragmentedMovieFile.h"
#include "Services/RecordingWriterSettings.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace LeftoverMovies {

// An unfinished movie of the given seconds of the app's writer as a kill leaves it: cut inside
// the fragment it was writing. Without seconds, the header alone.
inline QByteArray killedRecording(const QString& scratch, double seconds)
{
    MovieWriterSettings settings;
    settings.container = QStringLiteral("mp4");
    settings.video =
        RecordingWriterSettings::videoSettings(WriterLadder::Rung::softwareH264AACMP4, 320, 240, 1000000, 30);
    {
        FFmpegMovieWriter writer(scratch, settings);
        EXPECT_TRUE(writer.startWriting());
        const MediaTime start = MediaTime::fromSeconds(10);
        writer.startSession(start);
        for (int i = 0; i < int(seconds * 30); ++i) {
            QImage image(320, 240, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((i * 11) % 360, 180, 220));
            EXPECT_TRUE(writer.appendVideo(image, start.plus(i * 1000, 30000)));
        }
    }
    QFile file(scratch);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QFile::remove(scratch);
    return seconds > 0 ? bytes.left(bytes.size() - 500) : bytes;
}

// A killed recording as above at `path`, grown after its last complete fragment by `padding`
// bytes of a "free" box, which belongs to the movie kept: a leftover of hundreds of megabytes,
// made in moments since the padding is a hole in the file, that a copy still writes out in full.
inline void writeBigKilledRecording(const QString& scratch, const QString& path, qint64 padding)
{
    const QByteArray killed = killedRecording(scratch, 4.0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    ASSERT_EQ(file.write(killed), killed.size());
    file.close();
    const qint64 kept = FragmentedMovieFile::inspect(path).keptBytes;
    ASSERT_GT(kept, 0);
    ASSERT_LT(padding + 8, qint64(1) << 32);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly));
    ASSERT_TRUE(file.seek(kept));
    const quint32 size = quint32(padding + 8);
    const char header[8] = {
        char(size >> 24), char(size >> 16), char(size >> 8), char(size), 'f', 'r', 'e', 'e'};
    ASSERT_EQ(file.write(header, 8), 8);
    ASSERT_TRUE(file.seek(kept + 8 + padding));
    const QByteArray cutOff = killed.mid(kept);
    ASSERT_EQ(file.write(cutOff), cutOff.size());
}

// Five seconds of a finished movie that the ffmpeg program lays out as its muxer flags say
// ("+faststart": the index first, no fragments).
inline QByteArray otherProgramsMovie(const QString& scratch, const QString& movflags)
{
    QFile::remove(scratch);
    const int status = QProcess::execute(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"), QStringLiteral("testsrc=size=320x240:rate=30:duration=5"),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
         QStringLiteral("yuv420p"), QStringLiteral("-movflags"), movflags, scratch});
    EXPECT_EQ(status, 0) << "ffmpeg could not make the movie";
    QFile file(scratch);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QFile::remove(scratch);
    return bytes;
}

} // namespace LeftoverMovies
