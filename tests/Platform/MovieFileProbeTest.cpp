// Poster frames read back from movies of the sizes an area recording makes: any even size, so rows
// whose bytes are no multiple of the converter's block.
#include "Platform/MovieFileProbe.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A movie of one flat colour made by the ffmpeg program, as the writer makes them (H.264, 4:2:0).
QString flatMovie(const QTemporaryDir& folder, const QSize& size)
{
    const QString path =
        folder.filePath(QStringLiteral("flat-%1x%2.mp4").arg(size.width()).arg(size.height()));
    const int status = QProcess::execute(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
         QStringLiteral("-i"),
         QStringLiteral("color=c=0x3060C8:s=%1x%2:d=1:r=10").arg(size.width()).arg(size.height()),
         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
         QStringLiteral("yuv420p"), path});
    return status == 0 ? path : QString();
}

TEST(MovieFileProbeTest, PosterFramesOfAnyEvenSizeKeepTheirPicture)
{
    QTemporaryDir folder;
    for (const QSize size : {QSize(602, 382), QSize(2, 2), QSize(642, 98), QSize(320, 200)}) {
        const QString movie = flatMovie(folder, size);
        ASSERT_FALSE(movie.isEmpty()) << "ffmpeg could not make the movie";
        const QImage frame = MovieFileProbe::frameNear(movie, 0.5);
        ASSERT_EQ(frame.size(), size);
        const QColor corner = frame.pixelColor(size.width() - 1, size.height() - 1);
        EXPECT_NEAR(corner.red(), 0x30, 8) << size.width();
        EXPECT_NEAR(corner.green(), 0x60, 8) << size.width();
        EXPECT_NEAR(corner.blue(), 0xC8, 8) << size.width();
    }
}

} // namespace
