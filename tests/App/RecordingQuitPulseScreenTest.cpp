// The real app on the test display and sound server, ended while it records: a quit from the tray
// and a termination signal each leave the movie finished under its final name, and a kill soon
// after the start leaves a temporary movie that already holds pictures.
#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/MovieProbe.h"
#include "support/ReturningUser.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

QStringList moviesIn(const QString& pattern)
{
    return QDir(AppFiles::moviesFolder()).entryList({pattern}, QDir::Files);
}

class RecordingQuitScreenTest : public testing::Test {
public:
    void SetUp() override
    {
        // A returning user without the microphone, so no question comes between the key and the
        // recording.
        ASSERT_TRUE(AppProcess::writeSettings(ReturningUser::recordingWithoutMicrophone()));
        QDir(AppFiles::moviesFolder()).removeRecursively();
    }
    void TearDown() override
    {
        if (app && app->process().state() != QProcess::NotRunning) {
            app->process().kill();
            app->process().waitForFinished(10000);
        }
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
    }

    // Starts the app as at login and a full-screen recording from its shortcut; returns once the
    // control bar is up.
    void startRecording()
    {
        app = std::make_unique<AppProcess>();
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app->process().setProcessEnvironment(environment);
        ASSERT_TRUE(app->start({QStringLiteral("--background")}));
        ASSERT_TRUE(app->waitForTrace(QStringLiteral("launch finished"), 20000));
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("super+alt+shift+r")}));
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return !Xdotool::visibleWindowGeometry(QStringLiteral("^Quillshot Recording$")).isEmpty(); },
            10000))
            << "the control bar never appeared";
    }

    bool waitForExit(int timeoutMs = 15000)
    {
        return app->process().waitForFinished(timeoutMs) &&
               app->process().exitStatus() == QProcess::NormalExit;
    }
    pid_t pid() const { return pid_t(app->process().processId()); }

    std::unique_ptr<AppProcess> app;
};

TEST_F(RecordingQuitScreenTest, QuitFromTheTrayAndTerminationSignalsKeepThePlayableMovie)
{
    const struct {
        const char* name;
        std::function<void(RecordingQuitScreenTest&)> quit;
    } rows[] = {
        {"Quit Quillshot in the tray menu",
         [](RecordingQuitScreenTest& test) {
             const TrayMenu::Opening menu = TrayMenu::open(*test.app);
             ASSERT_TRUE(menu.docked);
             ASSERT_TRUE(menu.opened());
             ASSERT_TRUE(menu.holdsKeyboard);
             // Up from the top of the menu reaches its last item, "Quit Quillshot".
             ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("Up")}));
             ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("Return")}));
         }},
        {"SIGTERM, as at a logout", [](RecordingQuitScreenTest& test) { ::kill(test.pid(), SIGTERM); }},
        {"SIGHUP", [](RecordingQuitScreenTest& test) { ::kill(test.pid(), SIGHUP); }},
    };
    int quits = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ++quits;
        QDir(AppFiles::moviesFolder()).removeRecursively();
        ASSERT_NO_FATAL_FAILURE(startRecording());
        QTest::qWait(2500);
        ASSERT_NO_FATAL_FAILURE(row.quit(*this));
        ASSERT_TRUE(waitForExit()) << "the app did not end";
        EXPECT_EQ(app->process().exitCode(), 0);

        const QStringList files = moviesIn(QStringLiteral("*"));
        ASSERT_EQ(files.size(), 1) << files.join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(files[0].contains(QStringLiteral(".tmp."))) << files[0].toStdString();
        EXPECT_TRUE(files[0].endsWith(QStringLiteral(".mp4"))) << files[0].toStdString();
        const MovieProbe movie = MovieProbe::of(QDir(AppFiles::moviesFolder()).filePath(files[0]), true);
        EXPECT_EQ(movie.videoCodec, QStringLiteral("h264"));
        EXPECT_GE(movie.videoDuration, 1.5);
        EXPECT_GE(movie.decodedFrames, 10);
        // The log (shared by the rows) names each movie, its folder under the home folder and its
        // whole name; nothing was presented.
        EXPECT_EQ(AppFiles::logText().count("recording: saved at quit: "), quits);
        EXPECT_TRUE(QString::fromUtf8(AppFiles::logText())
                        .contains(QStringLiteral("recording: saved at quit: ~/Videos/Quillshot/") + files[0] +
                                  QLatin1Char('\n')))
            << AppFiles::logText().toStdString();
    }
}

TEST_F(RecordingQuitScreenTest, AKillAFewMomentsAfterTheStartLeavesPicturesOnDisk)
{
    ASSERT_NO_FATAL_FAILURE(startRecording());
    // The bar shows as the recording starts; the movie's file comes with its first picture. The
    // kill comes 1.3 s into the recording, counted from that picture, however long a loaded
    // machine took to get there.
    ASSERT_TRUE(QTest::qWaitFor([] { return !moviesIn(QStringLiteral("*.tmp.mp4")).isEmpty(); }, 20000))
        << "the recording never wrote its movie";
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTest::qWait(1300);
    ::kill(pid(), SIGKILL);
    ASSERT_TRUE(app->process().waitForFinished(10000));

    const QStringList temporary = moviesIn(QStringLiteral("*.tmp.mp4"));
    ASSERT_EQ(temporary.size(), 1) << "killed after " << sinceStart.elapsed() << " ms";
    const MovieProbe movie = MovieProbe::of(QDir(AppFiles::moviesFolder()).filePath(temporary[0]), true);
    EXPECT_EQ(movie.videoCodec, QStringLiteral("h264"));
    EXPECT_GE(movie.decodedFrames, 1) << "killed after " << sinceStart.elapsed() << " ms";
}

} // namespace
