// The real app on the test display and sound server, driven only through X like a user: the
// full-screen recording shortcut pressed twice records the monitor with what the computer plays.
#include "Platform/X11DisplayServer.h"
#include "support/AppProcess.h"
#include "support/MovieProbe.h"
#include "support/PulseServer.h"

#include <QDir>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

namespace {

bool isWindowVisible(const QString& title)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), title}) == 0;
}

void pressRecordFullscreen()
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("key"), QStringLiteral("super+alt+shift+r")}),
              0);
}

TEST(RecordingEndToEndTest, TheShortcutTwiceTenSecondsApartLeavesAMovieOfTheMonitorWithItsSound)
{
    // A returning user without the microphone, so no question comes between the key and the
    // recording.
    ASSERT_TRUE(AppProcess::writeSettings(QJsonObject{{QStringLiteral("hasCompletedOnboardingV3"), true},
                                                      {QStringLiteral("recordingMic"), false},
                                                      {QStringLiteral("playSound"), false}}));
    const QString folder = QDir::homePath() + QStringLiteral("/Videos/Quillshot");
    QDir(folder).removeRecursively();
    const QString tone =
        PulseServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                            QStringLiteral("sink=speakers"), QStringLiteral("frequency=440")});

    AppProcess app;
    auto environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    app.process().setProcessEnvironment(environment);
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
    QTest::qWait(500);

    ASSERT_NO_FATAL_FAILURE(pressRecordFullscreen());
    QTest::qWait(10000);
    ASSERT_NO_FATAL_FAILURE(pressRecordFullscreen());

    QStringList movies;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            movies = QDir(folder).entryList({QStringLiteral("Quillshot Recording *.mp4")}, QDir::Files);
            movies.removeIf([](const QString& name) { return name.contains(QStringLiteral(".tmp.")); });
            return movies.size() == 1;
        },
        20000))
        << "no movie in " << folder.toStdString();
    // A poster frame was made: the preview shows it (without one the file would be revealed).
    EXPECT_TRUE(QTest::qWaitFor([] { return isWindowVisible(QStringLiteral("Quillshot Preview")); }, 5000));
    EXPECT_TRUE(app.quit());
    PulseServer::removeModule(tone);
    ASSERT_EQ(movies.size(), 1);

    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 1) << "no temporary file left";
    const MovieProbe movie = MovieProbe::of(QDir(folder).filePath(movies[0]));
    EXPECT_TRUE(movie.formatName.contains(QStringLiteral("mp4")));
    EXPECT_EQ(movie.videoCodec, QStringLiteral("h264"));
    EXPECT_EQ(movie.width, 1920);
    EXPECT_EQ(movie.height, 1080);
    EXPECT_NEAR(movie.videoDuration, 10.0, 1.5);
    EXPECT_EQ(movie.audioCodec, QStringLiteral("aac"));
    EXPECT_NEAR(movie.audioDuration, movie.videoDuration, 0.5);
}

} // namespace
