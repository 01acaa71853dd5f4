// The self test's judgement of a finished movie, on real movie files: a movie that shows too few
// pictures per second fails its case however long it lasts.
#include "Platform/FFmpegMovieWriter.h"
#include "Services/RecordingSelfTest.h"
#include "Services/RecordingWriterSettings.h"
#include "support/TaskWait.h"

#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// 3.5 s of a changing picture with the given number of frames per second.
QString writeMovie(const QString& path, double framesPerSecond)
{
    // Writes a real software H.264 MP4. It returns an empty string on success or the writer's
    // error text, so the caller's ASSERT_EQ against QString() prints the reason.
    MovieWriterSettings settings;
    settings.container = QStringLiteral("mp4");
    settings.video = RecordingWriterSettings::videoSettings(WriterLadder::Rung::softwareH264AACMP4, 320, 240,
                                                            RecordingWriterSettings::bitrate(320 * 240), 30);
    FFmpegMovieWriter writer(path, settings);
    if (!writer.startWriting()) {
        return writer.error()->localizedDescription;
    }
    // The session starts at 50 s, and every frame time is an offset from that start.
    const MediaTime start = MediaTime::fromSeconds(50);
    writer.startSession(start);
    // int(3.5 * rate) frames spaced 1e9/rate ns apart: 12 fps gives 42 frames, so each movie lasts
    // about 3.5 s whatever its rate.
    for (int i = 0; i < int(3.5 * framesPerSecond); ++i) {
        QImage frame(320, 240, QImage::Format_RGB32);
        frame.fill(QColor(40, 44, 52));
        // The white square moves 9 px per frame and wraps within 280 px, so neighbouring frames
        // always differ.
        QPainter(&frame).fillRect((i * 9) % 280, 100, 40, 40, Qt::white);
        if (!writer.appendVideo(frame,
                                start.plus(qint64(std::llround(i * 1e9 / framesPerSecond)), 1000000000))) {
            return writer.error()->localizedDescription;
        }
    }
    return writer.finishWriting() ? QString() : writer.error()->localizedDescription;
}

TEST(RecordingSelfTestProbeTest, MoviesBelowHalfTheirFrameRateFail)
{
    // Each row holds the movie's real rate, the frame-rate setting, and the expected failure text,
    // or nullptr for a pass. The cutoff is half the setting: 15 of 30 passes, 12 of 30 fails, and
    // 6 of 10 passes.
    const struct {
        double moviePerSecond;
        int setting;
        const char* failure;
    } cases[] = {
        {30, 30, nullptr},
        {18, 30, nullptr},
        {15, 30, nullptr},
        {12, 30, "frame rate 12.0 fps < half the 30 fps setting"},
        {24, 60, "frame rate 24.0 fps < half the 60 fps setting"},
        {6, 10, nullptr},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        const QString path = dir.filePath(QStringLiteral("%1.mp4").arg(c.moviePerSecond));
        if (!QFile::exists(path)) {
            ASSERT_EQ(writeMovie(path, c.moviePerSecond), QString());
        }
        RecordingResult result;
        result.fileURL = QUrl::fromLocalFile(path);
        const RecordingSelfTest::MovieCheck check =
            TaskWait::run(RecordingSelfTest::probe(result, false, 2.5, c.setting));
        ASSERT_TRUE(check.framesPerSecond) << c.moviePerSecond;
        // The measured rate must be within 0.1 fps of the rate the movie was written at.
        EXPECT_NEAR(*check.framesPerSecond, c.moviePerSecond, 0.1);
        if (c.failure) {
            EXPECT_EQ(check.failure, QString::fromUtf8(c.failure));
        } else {
            EXPECT_EQ(check.failure, std::nullopt) << check.failure->toStdString();
        }
    }
}

} // namespace
