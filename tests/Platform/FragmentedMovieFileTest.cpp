// Movies the real FFmpeg writer made, cut off where a dying writer leaves them, and read by ffprobe.
#include "Platform/FragmentedMovieFile.h"
#include "Platform/FFmpegMovieWriter.h"
#include "Platform/FileWriteLock.h"
#include "Services/RecordingWriterSettings.h"
#include "support/LeftoverMovies.h"
#include "support/MovieProbe.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Kind = FragmentedMovieFile::Cut::Kind;

QImage picture(int index)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((index * 9) % 360, 200, 200));
    return image;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class FragmentedMovieFileTest : public testing::Test {
protected:
    // Seconds of 30 fps frames from the real writer; finished or left as a killed writer leaves it.
    QByteArray movie(const QString& container, double seconds, bool finish)
    {
        const WriterLadder::Rung rung = container == QStringLiteral("mov")
                                            ? WriterLadder::Rung::softwareH264LPCMMOV
                                            : WriterLadder::Rung::softwareH264AACMP4;
        MovieWriterSettings settings;
        settings.container = container;
        // Without an audio track: the muxer would hold the picture back waiting for sound.
        settings.video = RecordingWriterSettings::videoSettings(rung, 320, 240, 1000000, 30);
        const QString path = dir.filePath(QStringLiteral("source.") + container);
        QFile::remove(path);
        {
            FFmpegMovieWriter writer(path, settings);
            EXPECT_TRUE(writer.startWriting());
            const MediaTime start = MediaTime::fromSeconds(50);
            writer.startSession(start);
            for (int i = 0; i < int(seconds * 30); ++i) {
                EXPECT_TRUE(writer.appendVideo(picture(i), start.plus(qint64(i) * 1000, 30000)));
            }
            if (finish) {
                EXPECT_TRUE(writer.finishWriting());
            }
        }
        return readAll(path);
    }

    QByteArray otherProgramsMovie(const QString& flags)
    {
        return LeftoverMovies::otherProgramsMovie(path(QStringLiteral("other.mp4")), flags);
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
};

TEST_F(FragmentedMovieFileTest, MovieCutOffInItsLastFragmentPlaysUpToTheFragmentBefore)
{
    for (const QString& container : {QStringLiteral("mp4"), QStringLiteral("mov")}) {
        const QByteArray whole = movie(container, 4.0, false);
        const QString cutOff = path(QStringLiteral("cut.") + container);
        // The disk filled part-way through the last fragment's samples.
        write(cutOff, whole.left(whole.size() - 3000));

        const FragmentedMovieFile::Cut cut = FragmentedMovieFile::cutAtLastCompleteFragment(cutOff);
        EXPECT_EQ(cut.kind, Kind::cut) << container.toStdString();
        EXPECT_TRUE(cut.error.isEmpty());
        EXPECT_EQ(cut.originalBytes, whole.size() - 3000);
        EXPECT_EQ(QFileInfo(cutOff).size(), cut.keptBytes);
        EXPECT_GE(cut.fragments, 2);
        const MovieProbe probe = MovieProbe::of(cutOff, true);
        EXPECT_EQ(probe.videoCodec, QStringLiteral("h264")) << container.toStdString();
        EXPECT_GT(probe.videoDuration, 1.5) << container.toStdString();
        EXPECT_LT(probe.videoDuration, 4.0) << container.toStdString();
        EXPECT_GT(probe.decodedFrames, 45);

        const FragmentedMovieFile::Cut again = FragmentedMovieFile::cutAtLastCompleteFragment(cutOff);
        EXPECT_EQ(again.kind, Kind::whole) << "a cut movie is whole";
        EXPECT_EQ(again.keptBytes, cut.keptBytes);
    }
}

TEST_F(FragmentedMovieFileTest, FilesThatAreNotCutMoviesAreLeftAsTheyAre)
{
    const QByteArray finished = movie(QStringLiteral("mp4"), 2.0, true);
    const QByteArray unfinished = movie(QStringLiteral("mp4"), 2.0, false);
    // The file type and index come first; a frameless movie is exactly those.
    const QByteArray frameless = movie(QStringLiteral("mp4"), 0.0, false);
    ASSERT_GT(frameless.size(), 0);
    ASSERT_LT(frameless.size(), 2000);
    const QByteArray faststart = otherProgramsMovie(QStringLiteral("+faststart"));
    const QByteArray indexLast = otherProgramsMovie(QStringLiteral("+default_base_moof"));
    // Fragmented, but its first samples are listed in its index, outside any fragment.
    const QByteArray firstSamplesInIndex = otherProgramsMovie(QStringLiteral("+frag_keyframe"));
    ASSERT_FALSE(faststart.isEmpty());
    const struct {
        const char* name;
        QByteArray bytes;
        Kind kind;
    } cases[] = {
        {"finished", finished, Kind::whole},
        {"closed after its last fragment", unfinished, Kind::whole},
        {"header only", frameless, Kind::noFrames},
        {"header cut in its index", frameless.left(frameless.size() - 10), Kind::notAMovie},
        {"empty", QByteArray(), Kind::notAMovie},
        {"text", QByteArray("not a movie at all, just some words in a file"), Kind::notAMovie},
        {"garbage after the header", frameless + QByteArray(5000, '\xff'), Kind::noFrames},
        // Complete, playable movies of other programs: all their pictures sit outside fragments.
        {"unfragmented, index first", faststart, Kind::notAMovie},
        {"unfragmented, index first, cut off", faststart.left(faststart.size() - 3000), Kind::notAMovie},
        {"unfragmented, index last", indexLast, Kind::notAMovie},
        {"first samples outside a fragment", firstSamplesInIndex, Kind::notAMovie},
        {"first samples outside a fragment, cut off",
         firstSamplesInIndex.left(firstSamplesInIndex.size() - 3000), Kind::notAMovie},
    };
    for (const auto& c : cases) {
        const QString file = path(QStringLiteral("case.mp4"));
        write(file, c.bytes);
        const FragmentedMovieFile::Cut cut = FragmentedMovieFile::cutAtLastCompleteFragment(file);
        EXPECT_EQ(cut.kind, c.kind) << c.name;
        EXPECT_EQ(readAll(file), c.bytes) << c.name;
    }
    EXPECT_EQ(FragmentedMovieFile::inspect(path(QStringLiteral("missing.mp4"))).kind, Kind::notAMovie);
    EXPECT_FALSE(FragmentedMovieFile::inspect(path(QStringLiteral("missing.mp4"))).error.isEmpty());
    const FragmentedMovieFile::Cut missing =
        FragmentedMovieFile::cutAtLastCompleteFragment(path(QStringLiteral("missing.mp4")));
    EXPECT_EQ(missing.kind, Kind::notAMovie);
    EXPECT_FALSE(missing.error.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("missing.mp4")))) << "a cut never creates the file";
}

// A cut in place would shorten every name of the file, the ones outside the folder too: a movie
// with other names is only copied up to its last complete fragment.
TEST_F(FragmentedMovieFileTest, AMovieWithOtherNamesIsCopiedNeverCut)
{
    const QByteArray whole = movie(QStringLiteral("mp4"), 4.0, false);
    const QByteArray cutOff = whole.left(whole.size() - 3000);
    const QString file = path(QStringLiteral("cut.mp4"));
    const QString otherName = path(QStringLiteral("backup.mp4"));
    write(file, cutOff);
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(otherName).constData()), 0);

    const FragmentedMovieFile::Cut refused = FragmentedMovieFile::cutAtLastCompleteFragment(file);
    EXPECT_EQ(refused.kind, Kind::cut);
    EXPECT_EQ(refused.links, 2);
    EXPECT_FALSE(refused.error.isEmpty());
    EXPECT_EQ(readAll(otherName), cutOff);

    const QString copy = path(QStringLiteral("copy.mp4"));
    const FragmentedMovieFile::Cut copied = FragmentedMovieFile::copyUpToLastCompleteFragment(file, copy);
    EXPECT_TRUE(copied.error.isEmpty()) << copied.error.toStdString();
    EXPECT_EQ(readAll(copy), cutOff.left(copied.keptBytes));
    EXPECT_EQ(readAll(file), cutOff);
    EXPECT_EQ(readAll(otherName), cutOff);
    const MovieProbe probe = MovieProbe::of(copy, true);
    EXPECT_EQ(probe.videoCodec, QStringLiteral("h264"));
    EXPECT_GT(probe.decodedFrames, 45);

    // An existing destination is never written over; a file without frames gives no copy.
    const FragmentedMovieFile::Cut again = FragmentedMovieFile::copyUpToLastCompleteFragment(file, copy);
    EXPECT_FALSE(again.error.isEmpty());
    EXPECT_EQ(readAll(copy), cutOff.left(copied.keptBytes));
    write(path(QStringLiteral("frameless.mp4")), movie(QStringLiteral("mp4"), 0.0, false));
    const FragmentedMovieFile::Cut none = FragmentedMovieFile::copyUpToLastCompleteFragment(
        path(QStringLiteral("frameless.mp4")), path(QStringLiteral("none.mp4")));
    EXPECT_EQ(none.kind, Kind::noFrames);
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("none.mp4"))));
}

// A copy asked to stop between two pieces ends there: nothing of it stays, and the movie and its
// other names keep every byte. While it is written, the copy is locked, so another process can
// tell it from one that a killed process left.
TEST_F(FragmentedMovieFileTest, ACopyStoppedPartWayLeavesNothing)
{
    const QString file = path(QStringLiteral("big.mp4"));
    LeftoverMovies::writeBigKilledRecording(path(QStringLiteral("scratch.mp4")), file, 40 << 20);
    const QString otherName = path(QStringLiteral("backup.mp4"));
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(otherName).constData()), 0);
    const QByteArray before = readAll(file);
    const QString copy = path(QStringLiteral(".copy.part"));

    int asked = 0;
    qint64 sizeWhenStopped = 0;
    FileWriteLock::Probe lockWhileCopying = FileWriteLock::Probe::unknown;
    const FragmentedMovieFile::Cut stopped =
        FragmentedMovieFile::copyUpToLastCompleteFragment(file, copy, [&] {
            if (++asked < 5) {
                return false;
            }
            lockWhileCopying = FileWriteLock::probe(copy);
            sizeWhenStopped = QFileInfo(copy).size();
            return true;
        });

    EXPECT_TRUE(stopped.stopped);
    EXPECT_FALSE(stopped.error.isEmpty());
    EXPECT_EQ(asked, 5) << "asked once a piece, and not again once stopped";
    EXPECT_GT(sizeWhenStopped, 0);
    EXPECT_LT(sizeWhenStopped, stopped.keptBytes);
    EXPECT_EQ(lockWhileCopying, FileWriteLock::Probe::held);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_EQ(readAll(file), before);
    EXPECT_EQ(readAll(otherName), before);

    // Not stopped, the same copy is whole, holds the padding, plays, and has the movie's
    // permissions, whatever the process mask.
    ASSERT_TRUE(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                QFile::ReadOther));
    const mode_t mask = ::umask(077);
    auto restoreMask = qScopeGuard([&] { ::umask(mask); });
    const FragmentedMovieFile::Cut whole =
        FragmentedMovieFile::copyUpToLastCompleteFragment(file, copy, [] { return false; });
    EXPECT_TRUE(whole.error.isEmpty()) << whole.error.toStdString();
    EXPECT_FALSE(whole.stopped);
    EXPECT_GT(whole.keptBytes, 40 << 20);
    EXPECT_EQ(readAll(copy), before.left(whole.keptBytes));
    EXPECT_EQ(FileWriteLock::probe(copy), FileWriteLock::Probe::free) << "the lock goes with the copy's end";
    EXPECT_GT(MovieProbe::of(copy, true).decodedFrames, 15);
    EXPECT_EQ(QFile::permissions(copy), QFile::permissions(file));
}

} // namespace
