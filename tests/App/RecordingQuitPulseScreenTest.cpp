// The real app on the test display and sound server, ended while it records: a quit from the tray
// and a termination signal each leave the movie finished under its final name, a screenshot its
// folder can't take goes to the default folder once and only once, however many starts follow,
// and a kill soon after the start leaves a temporary movie that already holds pictures.
#include "Platform/WholeImageFile.h"
#include "Platform/X11DisplayServer.h"
#include "Services/SavedElsewhere.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/ChosenSaveFolder.h"
#include "support/FileAge.h"
#include "support/MovieProbe.h"
#include "support/ReturningUser.h"
#include "support/ScrollCaptureStart.h"
#include "support/ScrollingXterm.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QDateTime>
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

    // Starts the app as at login.
    void startApp(QProcessEnvironment environment)
    {
        app = std::make_unique<AppProcess>();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        app->process().setProcessEnvironment(environment);
        ASSERT_TRUE(app->start({QStringLiteral("--background")}));
        ASSERT_TRUE(app->waitForTrace(QStringLiteral("launch finished"), 20000));
    }

    // Starts the app and a full-screen recording from its shortcut; returns once the control bar is
    // up.
    void startRecording(const QProcessEnvironment& environment = AppProcess::environment())
    {
        ASSERT_NO_FATAL_FAILURE(startApp(environment));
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

    // A screenshot (the full screen, or a scrolling capture's joined page) waits on its name while a
    // recording goes on, and the session ends with a logout's two signals: nobody can answer. By
    // then the chosen folder is gone, or its disk has stopped answering all along. Returns once the
    // app has ended, within about 5 s either way.
    void endTheSessionWhileACaptureWaitsOnItsName(ChosenSaveFolder& chosen, bool scrolling, bool hangs)
    {
        const QString folder = ChosenSaveFolder::path();
        QDir(AppFiles::moviesFolder()).removeRecursively();
        QDir(AppFiles::screenshotFolder()).removeRecursively();
        ASSERT_TRUE(chosen.reset());
        QJsonObject settings = ReturningUser::recordingWithoutMicrophone();
        settings.insert(QStringLiteral("promptForFileName"), true);
        settings.insert(QStringLiteral("savePath"), folder);
        ASSERT_TRUE(AppProcess::writeSettings(settings));
        QProcessEnvironment environment = AppProcess::environment();
        if (hangs) {
            environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(QUILLSHOT_HANGING_DISK_SHIM));
            environment.insert(QStringLiteral("QUILLSHOT_TEST_HANGING_FOLDER"), folder + QLatin1Char('/'));
        }
        ASSERT_NO_FATAL_FAILURE(startRecording(environment));
        ASSERT_TRUE(QTest::qWaitFor([] { return !moviesIn(QStringLiteral("*.tmp.mp4")).isEmpty(); }, 20000))
            << "the recording never wrote its movie";
        ScrollingXterm xterm;
        if (scrolling) {
            // A page of a few screens, clear of the recording's bar: the run ends by itself at its
            // foot and asks for the name.
            const QRect area = xterm.start(QStringLiteral("60x20+40+240"), QStringLiteral("seq 1 90"));
            ASSERT_TRUE(area.isValid()) << xterm.problem().toStdString();
            ASSERT_FALSE(ScrollCaptureStart::begin(area).isNull());
        } else {
            ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("super+shift+1")}));
            ASSERT_TRUE(QTest::qWaitFor(
                [] { return AppFiles::isWindowVisible(QStringLiteral("^Quillshot Mode Picker$")); }, 10000))
                << "the mode picker never appeared";
            ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
            ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), QStringLiteral("4")}));
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [] { return AppFiles::isWindowVisible(QStringLiteral("^Name Screenshot$")); }, 30000))
            << "the name prompt never appeared";
        if (!hangs) {
            ASSERT_TRUE(chosen.becomeAFile());
        }

        QElapsedTimer elapsed;
        elapsed.start();
        ::kill(pid(), SIGTERM);
        QTest::qWait(20);
        ::kill(pid(), SIGTERM);
        ASSERT_TRUE(waitForExit(10000)) << "the app did not end";
        EXPECT_LT(elapsed.elapsed(), 5500);
        EXPECT_EQ(app->process().exitCode(), 0);
    }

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

// A screenshot (the full screen, or a scrolling capture's joined page) waits on its name while the
// recording goes on, its folder can't take it, and the session ends: nobody can answer. The movie is finished
// under its final name first, whatever the screenshot's disk does; the screenshot goes to the default folder
// whether its own is gone or its disk stops answering, which is given up on after 2 s, so the quit ends
// within about 5 s either way. No window opens, and the log says what happened to both. The next start
// removes what the hung write left and says where the screenshot is.
TEST_F(RecordingQuitScreenTest, ASaveThatFailsOrHangsAtTheQuitHoldsBackNeitherTheMovieNorTheCapture)
{
    ChosenSaveFolder chosen;
    const QString folder = ChosenSaveFolder::path();
    const struct {
        const char* name;
        bool scrolling;
        bool hangs;
    } rows[] = {{"full screen; the chosen folder is gone", false, false},
                {"full screen; the chosen folder's disk stops answering", false, true},
                {"scrolling; the chosen folder is gone", true, false},
                {"scrolling; the chosen folder's disk stops answering", true, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(endTheSessionWhileACaptureWaitsOnItsName(chosen, row.scrolling, row.hangs));

        const QStringList movies = moviesIn(QStringLiteral("*"));
        ASSERT_EQ(movies.size(), 1) << movies.join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(movies[0].contains(QStringLiteral(".tmp."))) << movies[0].toStdString();
        const QString log = QString::fromUtf8(AppFiles::logText());
        EXPECT_TRUE(
            log.contains(QStringLiteral("recording: saved at quit: ~/Videos/Quillshot/") + movies[0]));
        EXPECT_FALSE(app->hasTrace(QStringLiteral("alert shown"))) << "a window opened during the quit";
        // Either way the screenshot is in the default folder, and the log says why and where; the
        // log holds the earlier rows too: this row's lines are the last of their kind.
        const QStringList saved = AppFiles::savedScreenshots();
        ASSERT_EQ(saved.size(), 1) << "not in the default folder\n" << log.toStdString();
        const QString why =
            row.hangs ? QStringLiteral("Failed to write image to disk in \u201c~/shots\u201d: the disk "
                                       "is not answering (it took nothing for 2000 ms).")
                      : QStringLiteral("Could not create image file in \u201c~/shots\u201d: Not a "
                                       "directory.");
        const qsizetype savedInstead = log.lastIndexOf(
            QStringLiteral("%1 Saved \u201c%2\u201d in \u201c~/Pictures/Quillshot\u201d instead.")
                .arg(why, saved.first()));
        EXPECT_GE(savedInstead, 0) << log.toStdString();
        if (!row.hangs) {
            continue;
        }
        // The movie was finished while the screenshot's write hung, not after it was given up on.
        EXPECT_LT(log.lastIndexOf(QStringLiteral("recording: saved at quit:")), savedInstead)
            << log.toStdString();
        const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        ASSERT_EQ(left.size(), 1) << left.join(QStringLiteral(", ")).toStdString();
        EXPECT_TRUE(left.first().startsWith(QLatin1Char('.')) &&
                    left.first().endsWith(QStringLiteral(".part")));

        // The disk answers again; a start a minute or more later removes what the write left (the
        // capture is in the default folder), and says where the capture is.
        QFile part(QDir(folder).filePath(left.first()));
        ASSERT_TRUE(part.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            part.setFileTime(QDateTime::currentDateTime().addSecs(-120), QFileDevice::FileModificationTime));
        part.close();
        ASSERT_NO_FATAL_FAILURE(startApp(AppProcess::environment()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return QDir(folder).isEmpty(QDir::Files | QDir::Hidden); }, 10000))
            << "the unfinished file is still there";
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return AppFiles::logText().contains(
                    QStringLiteral(
                        "When Quillshot last quit, \u201c%1\u201d could not go into \u201c~/shots\u201d.")
                        .arg(saved.first())
                        .toUtf8());
            },
            5000));
        EXPECT_TRUE(app->quit());
    }
}

// The same end with the chosen folder's disk hung. A start within the minute says where the
// capture is and leaves what the write left, still noted for a later start. The disk then finishes
// that file, whole; the first start once it is a minute old removes it rather than put the capture
// back in the chosen folder beside the one in the default folder.
TEST_F(RecordingQuitScreenTest, AHungWriteTheDiskFinishesLaterDoesNotBringTheCaptureBackTwice)
{
    ChosenSaveFolder chosen;
    const QString folder = ChosenSaveFolder::path();
    ASSERT_NO_FATAL_FAILURE(endTheSessionWhileACaptureWaitsOnItsName(chosen, false, true));
    const QStringList saved = AppFiles::savedScreenshots();
    ASSERT_EQ(saved.size(), 1);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(left.size(), 1) << left.join(QStringLiteral(", ")).toStdString();
    const QString part = QDir(folder).filePath(left.first());
    const auto notices = [] { return AppFiles::logText().count("When Quillshot last quit"); };
    const qsizetype noticesBefore = notices();

    ASSERT_NO_FATAL_FAILURE(startApp(AppProcess::environment()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return notices() == noticesBefore + 1; }, 5000));
    // The clean-ups end before the app does.
    EXPECT_TRUE(app->quit());
    EXPECT_TRUE(QFileInfo::exists(part)) << "removed while the write might still be going on";
    EXPECT_EQ(SavedElsewhere::abandonedParts(), QStringList{part});

    // What the stalled write would have put there in the end: the same image, every byte of it.
    QFile copy(QDir(AppFiles::screenshotFolder()).filePath(saved.first()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    const QByteArray image = copy.readAll();
    QFile finished(part);
    ASSERT_TRUE(finished.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(finished.write(image), image.size());
    finished.close();
    ASSERT_EQ(WholeImageFile::check(part, WholeImageFile::Format::png), WholeImageFile::Verdict::whole);
    ASSERT_NO_FATAL_FAILURE(FileAge::backdate(part, 120));

    ASSERT_NO_FATAL_FAILURE(startApp(AppProcess::environment()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(part); }, 10000));
    EXPECT_TRUE(app->quit());
    EXPECT_TRUE(QDir(folder).isEmpty(QDir::Files | QDir::Hidden))
        << QDir(folder).entryList(QDir::Files | QDir::Hidden).join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(AppFiles::savedScreenshots(), saved);
    EXPECT_TRUE(AppFiles::logText().contains(
        QStringLiteral("Removed \"%1\" in \"~/shots\": its image was saved elsewhere")
            .arg(left.first())
            .toUtf8()))
        << AppFiles::logText().toStdString();
    EXPECT_EQ(notices(), noticesBefore + 1) << "told again";
    EXPECT_FALSE(QFileInfo::exists(SavedElsewhere::path()));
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
