// What a start does with the files it finds in the recordings, settings and data folders: what a
// crash or a kill left of its own writes, what another Quillshot is still writing, and what the
// user keeps there. Recordings are made by the real FFmpeg writer, and a live one by the app's
// writer core in another process.
#include "Platform/FileWriteLock.h"
#include "Platform/FragmentedMovieFile.h"
#include "Services/RecordingService.h"
#include "Utilities/LeftoverFiles.h"
#include "support/FileAge.h"
#include "support/FileCreationWatch.h"
#include "support/LeftoverMovies.h"
#include "support/LoggedMessages.h"
#include "support/MovieProbe.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QByteArray contentsOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the start-up does, as it does it: both clean-ups off the main thread, waited for.
void startUpCleanUp(const QStringList& stateFolders, const QStringList& recordingFolders)
{
    LeftoverFiles::removeInBackground(stateFolders);
    LeftoverFiles::salvageRecordingsInBackground(recordingFolders);
    LeftoverFiles::waitForSalvage();
    QThreadPool::globalInstance()->waitForDone();
}

constexpr int kHour = 3600;
// Younger than the margin a start leaves to writes that may still be going on.
constexpr int kFresh = 10;

class LeftoverFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const QString& folder : {movies, settings, data, elsewhere}) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
    }
    QStringList filesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    QTemporaryDir dir;
    const QString movies = dir.filePath(QStringLiteral("Videos/Quillshot"));
    const QString settings = dir.filePath(QStringLiteral("config/Quillshot"));
    const QString data = dir.filePath(QStringLiteral("data/Quillshot"));
    const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
};

// One start over every kind of file it may find. Only a fragmented movie of ours that no live
// process writes, left a minute ago or earlier, is recovered (or removed when it holds no frame),
// and only our own temporary names go from the settings and data folders; every other file keeps
// every byte.
TEST_F(LeftoverFilesTest, AStartTouchesOnlyItsOwnLeftovers)
{
    const QByteArray killed =
        LeftoverMovies::killedRecording(dir.filePath(QStringLiteral("scratch.mp4")), 4.0);
    const QByteArray frameless =
        LeftoverMovies::killedRecording(dir.filePath(QStringLiteral("scratch.mp4")), 0.0);
    const QByteArray faststart = LeftoverMovies::otherProgramsMovie(
        dir.filePath(QStringLiteral("scratch.mp4")), QStringLiteral("+faststart"));
    ASSERT_FALSE(faststart.isEmpty());
    // Named as the app names its recordings, up to the seconds: "Quillshot Recording … 14.07.".
    const QString first = RecordingService::defaultFilename(QDateTime(QDate(2025, 3, 5), QTime(14, 7)));
    const QString recording = first.left(first.size() - QStringLiteral("00.mp4").size());
    const QString uuid = QStringLiteral("0d7f3c1e-9a54-4b6c-8f10-2f1b3a4c5d6e");
    const QString otherUuid = QStringLiteral("7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");

    enum class How { written, hardLinked, beingWritten };
    enum class Fate { kept, removed, recovered };
    struct Row {
        QString folder;
        QString name;
        QByteArray bytes;
        int age;
        How how;
        Fate fate;
        // Where a recovered movie ends.
        QString recoveredAs;
    };
    const Row rows[] = {
        // A movie a kill cut off, and one whose final name somebody took meanwhile.
        {movies, recording + "01.tmp.mp4", killed, kHour, How::written, Fate::recovered,
         recording + "01.mp4"},
        {movies, recording + "02.tmp.mp4", killed, kHour, How::written, Fate::recovered,
         recording + "02 (2).mp4"},
        {movies, recording + "02.mp4", "somebody's movie", kHour, How::written, Fate::kept, {}},
        {movies, recording + "03.tmp.mov", frameless, kHour, How::written, Fate::removed, {}},
        // The user's complete movie under one of our names: its index comes first, no fragments.
        {movies, recording + "04.tmp.mp4", faststart, kHour, How::written, Fate::kept, {}},
        {movies, QStringLiteral("holiday.tmp.mp4"), faststart, kHour, How::written, Fate::kept, {}},
        // Our movie under the user's own name.
        {movies, QStringLiteral("clip.tmp.mp4"), killed, kHour, How::written, Fate::kept, {}},
        {movies, QStringLiteral("clip.tmp.mov"), frameless, kHour, How::written, Fate::kept, {}},
        // Another name of a file outside the folder: the movie is copied out, the file stays whole.
        {movies, recording + "05.tmp.mp4", killed, kHour, How::hardLinked, Fate::recovered,
         recording + "05.mp4"},
        // Another Quillshot's recording, paused for an hour.
        {movies, recording + "06.tmp.mp4", {}, kHour, How::beingWritten, Fate::kept, {}},
        {movies, recording + "07.tmp.mp4", "not a movie", kHour, How::written, Fate::kept, {}},
        // Its writer may have ended only now.
        {movies, recording + "08.tmp.mp4", killed, kFresh, How::written, Fate::kept, {}},
        // A numbered name, and the container a lower encoder rung writes.
        {movies, recording + "09 (2).tmp.mov", killed, kHour, How::written, Fate::recovered,
         recording + "09 (2).mov"},
        {settings, QStringLiteral("Quillshot.json"), "{}", kHour, How::written, Fate::kept, {}},
        {settings, QStringLiteral("Quillshot.json.backup"), "{\"a\":1}", kHour, How::written, Fate::kept, {}},
        {settings, QStringLiteral("Quillshot.json.201225"), "{\"a\":2}", kHour, How::written, Fate::kept, {}},
        {settings, ".Quillshot.json." + uuid + ".tmp", "{", kHour, How::written, Fate::removed, {}},
        {settings, ".Quillshot.json." + otherUuid + ".tmp", "{", kFresh, How::written, Fate::kept, {}},
        {data, ".sync-outbox.json." + uuid + ".tmp", "[", kHour, How::written, Fate::removed, {}},
        {data, QStringLiteral("sync-outbox.json.Ab3dE9"), "[1]", kHour, How::written, Fate::kept, {}},
        {data, QStringLiteral("cloud-mapping.json.old"), "{}", kHour, How::written, Fate::kept, {}},
    };

    QProcess liveWriter;
    QString livePath;
    const QString linked = QDir(elsewhere).filePath(QStringLiteral("kept by a backup.mp4"));
    QMap<QString, QByteArray> before;
    for (const Row& row : rows) {
        const QString path = QDir(row.folder).filePath(row.name);
        switch (row.how) {
        case How::written:
            FileAge::put(path, row.bytes, row.age);
            break;
        case How::hardLinked:
            FileAge::put(linked, row.bytes, row.age);
            ASSERT_EQ(::link(QFile::encodeName(linked).constData(), QFile::encodeName(path).constData()), 0);
            break;
        case How::beingWritten:
            livePath = path;
            liveWriter.start(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/recording_writer"), {path});
            ASSERT_TRUE(liveWriter.waitForStarted(10000));
            ASSERT_TRUE(
                QTest::qWaitFor([&] { return liveWriter.readAllStandardOutput().contains("ready"); }, 60000))
                << liveWriter.readAllStandardError().toStdString();
            FileAge::backdate(path, row.age);
            break;
        }
        before.insert(path, contentsOf(path));
    }
    ASSERT_GT(FragmentedMovieFile::inspect(livePath).fragments, 0);

    startUpCleanUp({settings, data}, {movies, dir.filePath(QStringLiteral("missing"))});

    QMap<QString, QStringList> expectedFiles;
    for (const Row& row : rows) {
        const QString path = QDir(row.folder).filePath(row.name);
        SCOPED_TRACE(row.name.toStdString());
        switch (row.fate) {
        case Fate::kept:
            expectedFiles[row.folder] << row.name;
            EXPECT_EQ(contentsOf(path), before.value(path));
            break;
        case Fate::removed:
            EXPECT_FALSE(QFileInfo::exists(path));
            break;
        case Fate::recovered: {
            expectedFiles[row.folder] << row.recoveredAs;
            const MovieProbe movie = MovieProbe::of(QDir(row.folder).filePath(row.recoveredAs), true);
            EXPECT_EQ(movie.videoCodec, QStringLiteral("h264"));
            EXPECT_GT(movie.videoDuration, 1.5);
            EXPECT_GT(movie.decodedFrames, 45);
            break;
        }
        }
    }
    for (const QString& folder : {movies, settings, data}) {
        QStringList expected = expectedFiles.value(folder);
        expected.sort();
        EXPECT_EQ(filesIn(folder), expected) << folder.toStdString();
    }
    EXPECT_EQ(contentsOf(linked), killed) << "the other name keeps every byte";

    EXPECT_EQ(
        LoggedMessages::containing(QStringLiteral("Recovered the recording \"") + recording + "01.mp4\"")
            .size(),
        1);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Left the recording \"") + recording +
                                         "06.tmp.mp4\" alone: another Quillshot is still writing it")
                  .size(),
              1);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Left the unfinished recording \"") + recording +
                                         "04.tmp.mp4\"")
                  .size(),
              1);
    EXPECT_TRUE(LoggedMessages::containing(QStringLiteral("holiday")).isEmpty())
        << "somebody else's file is not ours to judge";

    // Killed, the writer leaves its movie to the next start, which recovers it and nothing else.
    liveWriter.kill();
    ASSERT_TRUE(liveWriter.waitForFinished(10000));
    startUpCleanUp({settings, data}, {movies});
    EXPECT_FALSE(QFileInfo::exists(livePath));
    const MovieProbe live = MovieProbe::of(QDir(movies).filePath(recording + "06.mp4"), true);
    EXPECT_EQ(live.videoCodec, QStringLiteral("h264"));
    EXPECT_GT(live.decodedFrames, 15);
    EXPECT_EQ(
        LoggedMessages::containing(QStringLiteral("Recovered the recording \"") + recording + "01.mp4\"")
            .size(),
        1)
        << "what was recovered is no leftover at the next start";
    QStringList expected = expectedFiles.value(movies);
    expected.removeAll(recording + "06.tmp.mp4");
    expected << recording + "06.mp4";
    expected.sort();
    EXPECT_EQ(filesIn(movies), expected);
}

// A leftover with other names on a full disk: its movie can't be copied out, so everything stays
// as it was, and no half copy is left behind.
TEST_F(LeftoverFilesTest, AHardLinkedLeftoverThatCantBeCopiedStaysWhole)
{
    const QString full = dir.filePath(QStringLiteral("full"));
    ASSERT_TRUE(QDir().mkpath(full));
    if (QProcess::execute(QStringLiteral("mount"),
                          {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                           QStringLiteral("size=1m"), QStringLiteral("tmpfs"), full}) != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    auto unmount = qScopeGuard([&] {
        QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), full});
    });
    const QString name = QStringLiteral("Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4");
    const QString path = QDir(full).filePath(name);
    const QString otherName = QDir(full).filePath(QStringLiteral("kept by a backup.mp4"));
    const QByteArray killed =
        LeftoverMovies::killedRecording(dir.filePath(QStringLiteral("scratch.mp4")), 4.0);
    FileAge::put(path, killed, kHour);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()), 0);
    QFile filler(QDir(full).filePath(QStringLiteral("filler")));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();

    const LeftoverFiles::RecordingSalvage salvage =
        LeftoverFiles::salvageRecordings({full}, QDateTime::currentDateTimeUtc());

    EXPECT_EQ(salvage.leftAlone, QStringList{path});
    EXPECT_EQ(filesIn(full),
              (QStringList{name, QStringLiteral("filler"), QStringLiteral("kept by a backup.mp4")}));
    EXPECT_EQ(contentsOf(path), killed);
    EXPECT_EQ(LoggedMessages::containing(
                  QStringLiteral("it has other names, and its movie could not be copied (No space left on "
                                 "device)"))
                  .size(),
              1);
}

// The quit stops the copy of a big leftover with other names part-way: nothing is left under any
// name but the leftover's own, whose other names keep every byte, and the next start recovers it
// once. A copy that a killed start left behind goes then too, while one that a live process is
// still writing stays.
TEST_F(LeftoverFilesTest, AStoppedOrKilledCopyLeavesTheLeftoverForTheNextStart)
{
    const QString name = QStringLiteral("Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4");
    const QString path = QDir(movies).filePath(name);
    LeftoverMovies::writeBigKilledRecording(dir.filePath(QStringLiteral("scratch.mp4")), path, 300 << 20);
    const QString otherName = QDir(elsewhere).filePath(QStringLiteral("kept by a backup.mp4"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(otherName).constData()), 0);
    FileAge::backdate(path, kHour);
    const qint64 size = QFileInfo(path).size();
    const QString killedCopy = QLatin1Char('.') + name + QStringLiteral(".k3x9f1.part");
    FileAge::put(QDir(movies).filePath(killedCopy), "a copy cut off by a kill", kFresh);
    const QString liveCopy = QLatin1Char('.') + name + QStringLiteral(".zz01.part");
    const std::unique_ptr<FileWriteLock> writer = FileWriteLock::create(QDir(movies).filePath(liveCopy));
    ASSERT_TRUE(writer && writer->isLocked());

    const qsizetype recoveredBefore =
        LoggedMessages::containing(QStringLiteral("Recovered the recording")).size();
    FileCreationWatch watch(movies);
    LeftoverFiles::salvageRecordingsInBackground({movies});
    const QString copy =
        watch.waitFor([&](const QString& file) { return file.startsWith(QLatin1Char('.') + name); }, 20000);
    EXPECT_TRUE(LeftoverFiles::stopSalvage(std::chrono::seconds(10)));
    ASSERT_FALSE(copy.isEmpty()) << "no copy was started";

    EXPECT_EQ(filesIn(movies), (QStringList{liveCopy, name}));
    EXPECT_EQ(QFileInfo(path).size(), size);
    EXPECT_EQ(QFileInfo(otherName).size(), size);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Recovered the recording")).size(), recoveredBefore);

    LeftoverFiles::salvageRecordingsInBackground({movies});
    EXPECT_TRUE(LeftoverFiles::waitForSalvage());
    const QString recovered = QStringLiteral("Quillshot Recording 2025-03-05 at 14.07.09.mp4");
    EXPECT_EQ(filesIn(movies), (QStringList{liveCopy, recovered}));
    EXPECT_GT(QFileInfo(QDir(movies).filePath(recovered)).size(), 300 << 20);
    EXPECT_GT(MovieProbe::of(QDir(movies).filePath(recovered), true).decodedFrames, 45);
    EXPECT_EQ(QFileInfo(otherName).size(), size);
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Recovered the recording")).size(),
              recoveredBefore + 1);
}

// Where the file system can't say whether a writer holds the file (a network share without its
// lock service), the writer may be alive on another machine: the file is not touched.
TEST_F(LeftoverFilesTest, ALeftoverWhoseLockCantBeToldStaysAsItIs)
{
    const QString name = QStringLiteral("Quillshot Recording 2025-03-05 at 14.07.09.tmp.mp4");
    const QString path = QDir(movies).filePath(name);
    const QByteArray killed =
        LeftoverMovies::killedRecording(dir.filePath(QStringLiteral("scratch.mp4")), 3.0);
    FileAge::put(path, killed, kHour);

    const LeftoverFiles::RecordingSalvage salvage = LeftoverFiles::salvageRecordings(
        {movies}, QDateTime::currentDateTimeUtc(), [](const QString&, QString* error) {
            *error = QStringLiteral("No locks available");
            return FileWriteLock::Probe::unknown;
        });

    EXPECT_EQ(salvage.leftAlone, QStringList{path});
    EXPECT_TRUE(salvage.recovered.isEmpty());
    EXPECT_EQ(filesIn(movies), QStringList{name});
    EXPECT_EQ(contentsOf(path), killed);
    // (The log names the folder without the user's part of the path.)
    EXPECT_EQ(LoggedMessages::containing(QStringLiteral("Left the unfinished recording \"") + name + "\" in ")
                  .size(),
              1);
    EXPECT_EQ(LoggedMessages::containing(
                  QStringLiteral("for you: can't tell whether another Quillshot is still writing it (No "
                                 "locks available)"))
                  .size(),
              1);
}

} // namespace
