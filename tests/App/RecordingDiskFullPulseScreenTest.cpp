// The real app on the test display and sound server recording the whole screen into a small
// file system that fills up part-way: the recording ends by itself with a playable movie under its
// final name, and the user is told it was cut short.
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/MovieProbe.h"
#include "support/PulseServer.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString barTitle = QStringLiteral("^Quillshot Recording$");
const QString alertTitle = QStringLiteral("^Recording interrupted$");

int run(const QString& program, const QStringList& arguments)
{
    return QProcess::execute(program, arguments);
}

TEST(RecordingDiskFullScreenTest, AFolderThatFillsUpEndsTheRecordingWithAPlayableMovieAndAnAlert)
{
    ASSERT_TRUE(AppProcess::writeSettings(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                                      {QStringLiteral("recordingMic"), false},
                                                      {QStringLiteral("playSound"), false}}));
    const QString folder = QDir::homePath() + QStringLiteral("/Videos/Quillshot");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    // Just above the free space a recording needs to start.
    if (run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                      QStringLiteral("size=520m"), QStringLiteral("tmpfs"), folder}) != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    auto unmount = qScopeGuard([&] { run(QStringLiteral("umount"), {QStringLiteral("-l"), folder}); });

    AppProcess app;
    auto environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
    QTest::qWait(500);
    ASSERT_EQ(run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("super+alt+shift+r")}),
              0);
    ASSERT_TRUE(QTest::qWaitFor([] { return AppFiles::isWindowVisible(barTitle); }, 10000));

    // Past the encoder's first seconds, fill what is left of the disk.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !QDir(folder).entryList({QStringLiteral("*.tmp.mp4")}, QDir::Files).isEmpty(); },
        10000));
    QTest::qWait(6000);
    // Most of it at once, the rest byte by byte until the file system refuses (the recording keeps
    // writing meanwhile).
    const QString filler = QDir(folder).filePath(QStringLiteral("filler"));
    const qint64 free = QStorageInfo(folder).bytesAvailable();
    ASSERT_EQ(run(QStringLiteral("fallocate"),
                  {QStringLiteral("-l"), QString::number(free - 4 * 1024 * 1024), filler}),
              0);
    run(QStringLiteral("dd"), {QStringLiteral("if=/dev/zero"),
                               QStringLiteral("of=") + QDir(folder).filePath(QStringLiteral("filler2")),
                               QStringLiteral("bs=64k"), QStringLiteral("status=none")});

    EXPECT_TRUE(QTest::qWaitFor([] { return AppFiles::isWindowVisible(alertTitle); }, 30000))
        << "the user is told the recording was cut short";
    EXPECT_FALSE(AppFiles::isWindowVisible(barTitle)) << "the control bar is gone";
    const QByteArray log = AppFiles::logText();
    EXPECT_TRUE(log.contains("stopping to salvage what's on disk"));
    EXPECT_FALSE(log.contains("recreating the writer"));
    run(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
    EXPECT_TRUE(QTest::qWaitFor([] { return !AppFiles::isWindowVisible(alertTitle); }, 5000));
    EXPECT_TRUE(app.quit());

    QFile::remove(filler);
    QFile::remove(QDir(folder).filePath(QStringLiteral("filler2")));
    const QStringList names = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(names.size(), 1) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("Quillshot Recording ")));
    EXPECT_TRUE(names[0].endsWith(QStringLiteral(".mp4")));
    EXPECT_FALSE(names[0].contains(QStringLiteral(".tmp.")));
    const MovieProbe movie = MovieProbe::of(QDir(folder).filePath(names[0]));
    EXPECT_EQ(movie.videoCodec, QStringLiteral("h264"));
    EXPECT_GT(movie.videoDuration, 2.0);
}

} // namespace
