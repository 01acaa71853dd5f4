// What a crash or a kill leaves of a recording, made by the real FFmpeg writer and cut off inside
// its last fragment, found by the start-up salvage.
#include "Platform/FFmpegMovieWriter.h"
#include "Services/DiagnosticLog.h"
#include "Services/RecordingWriterSettings.h"
#include "Utilities/LeftoverFiles.h"
#include "support/MovieProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// An unfinished movie of the given seconds as a killed writer leaves it: cut inside the fragment
// it was writing.
QByteArray killedMovie(const QString& scratch, double seconds)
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

class LeftoverRecordingsTest : public testing::Test {
protected:
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    void put(const QString& name, const QByteArray& bytes, const QDateTime& modified)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    static QStringList logLines(const QString& containing)
    {
        QCoreApplication::processEvents();
        QStringList lines;
        for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
            if (entry.msg.contains(containing)) {
                lines << entry.msg;
            }
        }
        return lines;
    }

    QTemporaryDir dir;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    const QDateTime earlier = start.addSecs(-3600);
};

TEST_F(LeftoverRecordingsTest, PlayableLeftoversAreRecoveredFramelessOnesGoAndOthersStay)
{
    const QByteArray killed = killedMovie(path(QStringLiteral("scratch.mp4")), 4.0);
    const QByteArray frameless = killedMovie(path(QStringLiteral("scratch.mp4")), 0.0);
    put(QStringLiteral("Rec A.tmp.mp4"), killed, earlier);
    put(QStringLiteral("Rec B.tmp.mp4"), killed, earlier);
    put(QStringLiteral("Rec B.mp4"), "somebody's movie", earlier);
    put(QStringLiteral("Rec C.tmp.mov"), frameless, earlier);
    put(QStringLiteral("Rec D.tmp.mp4"), "not a movie", earlier);
    // Written by this run: not a leftover.
    put(QStringLiteral("Rec E.tmp.mp4"), killed, start.addSecs(5));
    put(QStringLiteral("photo.png"), "png", earlier);

    const LeftoverFiles::RecordingSalvage salvage =
        LeftoverFiles::salvageRecordings({dir.path(), path(QStringLiteral("missing"))}, start);

    EXPECT_EQ(salvage.recovered,
              (QStringList{path(QStringLiteral("Rec A.mp4")), path(QStringLiteral("Rec B (2).mp4"))}));
    EXPECT_EQ(salvage.removed, QStringList{path(QStringLiteral("Rec C.tmp.mov"))});
    EXPECT_EQ(salvage.leftAlone, QStringList{path(QStringLiteral("Rec D.tmp.mp4"))});
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("Rec A.mp4"), QStringLiteral("Rec B (2).mp4"),
                           QStringLiteral("Rec B.mp4"), QStringLiteral("Rec D.tmp.mp4"),
                           QStringLiteral("Rec E.tmp.mp4"), QStringLiteral("photo.png")}));
    for (const QString& name : {QStringLiteral("Rec A.mp4"), QStringLiteral("Rec B (2).mp4")}) {
        const MovieProbe movie = MovieProbe::of(path(name), true);
        EXPECT_EQ(movie.videoCodec, QStringLiteral("h264")) << name.toStdString();
        EXPECT_GT(movie.videoDuration, 1.5) << name.toStdString();
        EXPECT_GT(movie.decodedFrames, 45) << name.toStdString();
    }
    QFile theirs(path(QStringLiteral("Rec B.mp4")));
    ASSERT_TRUE(theirs.open(QIODevice::ReadOnly));
    EXPECT_EQ(theirs.readAll(), QByteArray("somebody's movie"));
    QFile kept(path(QStringLiteral("Rec D.tmp.mp4")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not a movie"));

    EXPECT_EQ(logLines(QStringLiteral("Recovered the recording \"Rec A.mp4\"")).size(), 1);
    EXPECT_EQ(logLines(QStringLiteral("Left the unfinished recording \"Rec D.tmp.mp4\"")).size(), 1);

    // Reported once: what was recovered is no leftover at the next start.
    const LeftoverFiles::RecordingSalvage again = LeftoverFiles::salvageRecordings({dir.path()}, start);
    EXPECT_TRUE(again.recovered.isEmpty());
    EXPECT_TRUE(again.removed.isEmpty());
}

} // namespace
