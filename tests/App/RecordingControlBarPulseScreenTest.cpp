// The real app on the test display and sound server, driven only through X like a user: area and
// full-screen recordings started from the shortcut and the mode picker, run from the control bar
// and the tray menu, and presented when they end.
#include "Platform/DisplayServer.h"
#include "Platform/X11DisplayServer.h"
#include "support/AppFiles.h"
#include "support/AppProcess.h"
#include "support/MovieProbe.h"
#include "support/PatternWindow.h"
#include "support/PulseServer.h"
#include "support/ReturningUser.h"
#include "support/TrayMenu.h"
#include "support/Xdotool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const QString barTitle = QStringLiteral("^Quillshot Recording$");

// How far the sound track's end may fall from the picture's. The stop ends both captures at once,
// but the sound reaches us a fragment and the server's latency (about 30 ms) after it plays, and
// the last picture lasts a frame (33 ms) past its grab: the sound ends up to about 65 ms early,
// more on a loaded machine. A lost second or a pause the sound kept would be far outside.
constexpr double soundEndSlackSeconds = 0.15;

// The EWMH states and desktop the window manager keeps for the window of that title.
QString windowManagerHints(const QString& title)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-name"), title, QStringLiteral("_NET_WM_STATE"),
                                          QStringLiteral("_NET_WM_DESKTOP")});
    return xprop.waitForFinished(10000) ? QString::fromUtf8(xprop.readAllStandardOutput()) : QString();
}

// Finished movies only: a recording under way writes a ".tmp." file first.
QStringList movies()
{
    QStringList names =
        QDir(AppFiles::moviesFolder()).entryList({QStringLiteral("Quillshot Recording *")}, QDir::Files);
    names.removeIf([](const QString& name) { return name.contains(QStringLiteral(".tmp.")); });
    return names;
}

class RecordingControlBarScreenTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A returning user without the microphone, so no question comes between the key and the
        // recording, and with something playing.
        ASSERT_TRUE(AppProcess::writeSettings(ReturningUser::recordingWithoutMicrophone()));
        QDir(AppFiles::moviesFolder()).removeRecursively();
        tone = PulseServer::pactl({QStringLiteral("load-module"), QStringLiteral("module-sine"),
                                   QStringLiteral("sink=speakers"), QStringLiteral("frequency=440")});
    }
    void TearDown() override
    {
        EXPECT_TRUE(app.quit());
        PulseServer::removeModule(tone);
        EXPECT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 3000));
    }

    void startApp(const QMap<QString, QString>& extraEnvironment = {})
    {
        auto environment = AppProcess::environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it) {
            environment.insert(it.key(), it.value());
        }
        app.process().setProcessEnvironment(environment);
        // Started as at login, so no sign-in window comes up over the screen or takes the focus.
        ASSERT_TRUE(app.start({QStringLiteral("--background")}));
        ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished"), 20000));
        QTest::qWait(300);
    }

    static void key(const QString& keys) { ASSERT_TRUE(Xdotool::run({QStringLiteral("key"), keys})); }

    // Meta+Shift+R, then waits for the frozen overlay to hold the keyboard.
    static void startAreaSelection()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
        key(QStringLiteral("super+shift+r"));
        ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000))
            << "the selection overlay never took the keyboard";
        QTest::qWait(300);
    }

    static void drag(const QPoint& from, const QPoint& to)
    {
        ASSERT_TRUE(
            Xdotool::run({QStringLiteral("mousemove"), QString::number(from.x()), QString::number(from.y()),
                          QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
                          QString::number((from.x() + to.x()) / 2), QString::number((from.y() + to.y()) / 2),
                          QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y()),
                          QStringLiteral("mouseup"), QStringLiteral("1")}));
    }

    static QRect waitForBar()
    {
        QRect bar;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return !(bar = Xdotool::visibleWindowGeometry(barTitle)).isEmpty(); }, 10000))
            << "the control bar never appeared";
        return bar;
    }

    // The one finished movie, once it is there and the bar has gone.
    static QString waitForMovie()
    {
        EXPECT_TRUE(QTest::qWaitFor([] { return movies().size() == 1; }, 30000))
            << "no movie in " << AppFiles::moviesFolder().toStdString();
        EXPECT_TRUE(QTest::qWaitFor([] { return !AppFiles::isWindowVisible(barTitle); }, 5000))
            << "the bar stayed";
        return movies().value(0);
    }

    AppProcess app;
    QString tone;
};

TEST_F(RecordingControlBarScreenTest, AnAreaRecordingRunFromTheBarLeavesTheFocusAndTheAreaAlone)
{
    // What is recorded: another program's picture; where the user types: an xterm beside it.
    PatternWindowProcess pattern;
    ASSERT_TRUE(pattern.start(QSize(820, 520), QPoint(560, 30), 200));
    QProcess xterm;
    xterm.start(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("typing xterm"),
                                          QStringLiteral("-geometry"), QStringLiteral("60x10+40+700")});
    ASSERT_TRUE(xterm.waitForStarted(5000)) << "xterm is not installed";
    const auto killXterm = qScopeGuard([&] {
        xterm.kill();
        xterm.waitForFinished(5000);
    });
    ASSERT_TRUE(
        QTest::qWaitFor([] { return AppFiles::isWindowVisible(QStringLiteral("^typing xterm$")); }, 10000));
    ASSERT_TRUE(
        Xdotool::run({QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("^typing xterm$"),
                      QStringLiteral("windowactivate"), QStringLiteral("--sync")}));
    ASSERT_NO_FATAL_FAILURE(startApp());
    const QString focused = Xdotool::output({QStringLiteral("getwindowfocus")});
    ASSERT_FALSE(focused.isEmpty());

    // An odd-sized area over the top of the screen, where the bar would go.
    const QRect client = pattern.clientRect();
    const QPoint from = client.topLeft() + QPoint(20, 10);
    const QRect area(from, QSize(601, 381));
    ASSERT_NO_FATAL_FAILURE(startAreaSelection());
    ASSERT_NO_FATAL_FAILURE(drag(area.topLeft(), area.topLeft() + QPoint(area.width(), area.height())));
    QElapsedTimer recording;
    recording.start();

    const QRect bar = waitForBar();
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.size(), QSize(540, 56));
    EXPECT_FALSE(bar.intersects(area)) << "the bar would be recorded";
    EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(bar));
    // Above other windows, out of the taskbar and pager, on every desktop (openbox keeps no sticky
    // state: a window on all desktops is its sticky window).
    const QString hints = windowManagerHints(QStringLiteral("Quillshot Recording"));
    for (const char* hint : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER",
                             "_NET_WM_DESKTOP(CARDINAL) = 4294967295"}) {
        EXPECT_TRUE(hints.contains(QLatin1String(hint))) << hints.toStdString();
    }

    // Pause, three seconds, Resume, Stop: all on the bar, and the xterm keeps the keyboard.
    const QPoint pause = bar.topLeft() + QPoint(540 - 12 - 28 - 10 - 14, 28);
    const QPoint stop = bar.topLeft() + QPoint(540 - 12 - 14, 28);
    const QPoint dot = bar.topLeft() + QPoint(12 + 5, 28);
    QTest::qWait(1500);
    ASSERT_TRUE(Xdotool::clickAt(pause));
    // The dot dims while paused.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QImage shown = DisplayServer::standard().grab(QRect(dot, QSize(1, 1)));
            return !shown.isNull() && shown.pixelColor(0, 0).red() < 160;
        },
        3000))
        << "the dot did not dim";
    QTest::qWait(3000);
    ASSERT_TRUE(Xdotool::clickAt(pause));
    QTest::qWait(1500);
    ASSERT_TRUE(Xdotool::clickAt(stop));
    const qint64 wallSeconds = recording.elapsed() / 1000;
    EXPECT_EQ(Xdotool::output({QStringLiteral("getwindowfocus")}), focused);

    const QString name = waitForMovie();
    ASSERT_FALSE(name.isEmpty());
    EXPECT_TRUE(name.endsWith(QStringLiteral(".mp4")));
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Quillshot Preview$")); }, 5000))
        << "the poster frame was not previewed";
    // The preview shows the recorded picture, whose blue is the pattern's 200 everywhere.
    const QRect preview = Xdotool::visibleWindowGeometry(QStringLiteral("^Quillshot Preview$"));
    if (!preview.isEmpty()) {
        const QImage shown = DisplayServer::standard().grab(QRect(preview.center(), QSize(1, 1)));
        ASSERT_FALSE(shown.isNull());
        EXPECT_NEAR(shown.pixelColor(0, 0).blue(), 200, 30);
    }

    const MovieProbe movie = MovieProbe::of(QDir(AppFiles::moviesFolder()).filePath(name), true);
    EXPECT_EQ(movie.width, 602);
    EXPECT_EQ(movie.height, 382);
    EXPECT_EQ(movie.audioCodec, QStringLiteral("aac"));
    EXPECT_NEAR(movie.audioDuration, movie.videoDuration, soundEndSlackSeconds);
    // The movie spans the pause without frames in it: about three of its seconds at 30 frames a
    // second are missing.
    EXPECT_GT(movie.videoDuration, double(wallSeconds) - 1.5);
    EXPECT_LT(movie.decodedFrames, int(30 * (movie.videoDuration - 2.0))) << "frames went on in the pause";
    EXPECT_GT(movie.decodedFrames, int(30 * 2.0));
}

TEST_F(RecordingControlBarScreenTest, PickerSixRecordsTheScreenAndTheTrayMenuStopsIt)
{
    ASSERT_NO_FATAL_FAILURE(startApp());
    ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    ASSERT_TRUE(Xdotool::run({QStringLiteral("mousemove"), QStringLiteral("900"), QStringLiteral("600")}));
    key(QStringLiteral("super+shift+1"));
    ASSERT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Quillshot Mode Picker$")); }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    key(QStringLiteral("6"));
    const QRect bar = waitForBar();
    EXPECT_EQ(bar, QRect(690, 80, 540, 56)) << "centred 80 points below the top";
    QTest::qWait(1500);

    // The tray menu offers to stop: down past the five capture items, then Return.
    const TrayMenu::Opening opening = TrayMenu::open(app);
    ASSERT_TRUE(opening.docked);
    const QString menu = opening.line;
    EXPECT_TRUE(menu.contains(QStringLiteral("| Stop Recording |"))) << menu.toStdString();
    EXPECT_FALSE(menu.contains(QStringLiteral("Record Region"))) << menu.toStdString();
    ASSERT_TRUE(opening.holdsKeyboard);
    for (int i = 0; i < 6; ++i) {
        key(QStringLiteral("Down"));
    }
    key(QStringLiteral("Return"));

    const QString name = waitForMovie();
    ASSERT_FALSE(name.isEmpty());
    const MovieProbe movie = MovieProbe::of(QDir(AppFiles::moviesFolder()).filePath(name));
    EXPECT_EQ(movie.width, 1920);
    EXPECT_EQ(movie.height, 1080);
    EXPECT_NEAR(movie.audioDuration, movie.videoDuration, soundEndSlackSeconds);
}

TEST_F(RecordingControlBarScreenTest, EscapeRecordsNothingAndAFailingEncoderEndsInAMov)
{
    ASSERT_NO_FATAL_FAILURE(startApp({{QStringLiteral("QUIL_FAKE_ENCODER_FAIL"), QStringLiteral("1")}}));

    ASSERT_NO_FATAL_FAILURE(startAreaSelection());
    key(QStringLiteral("Escape"));
    ASSERT_TRUE(QTest::qWaitFor([] { return X11DisplayServer::canAnotherClientGrabInput(); }, 5000));
    QTest::qWait(1500);
    EXPECT_FALSE(AppFiles::isWindowVisible(barTitle));
    EXPECT_FALSE(AppFiles::isWindowVisible(QStringLiteral("^Capture Failed$")));
    EXPECT_TRUE(QDir(AppFiles::moviesFolder()).entryList(QDir::Files).isEmpty());

    // The encoder fails on every rung but the last: the movie still arrives, as a .mov.
    ASSERT_NO_FATAL_FAILURE(startAreaSelection());
    ASSERT_NO_FATAL_FAILURE(drag(QPoint(300, 400), QPoint(620, 600)));
    ASSERT_FALSE(waitForBar().isEmpty());
    QTest::qWait(4000);
    key(QStringLiteral("super+shift+r"));
    const QString name = waitForMovie();
    EXPECT_TRUE(name.endsWith(QStringLiteral(".mov"))) << name.toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [] { return AppFiles::isWindowVisible(QStringLiteral("^Quillshot Preview$")); }, 5000));
    EXPECT_FALSE(AppFiles::isWindowVisible(QStringLiteral("^Capture Failed$")));
    const MovieProbe movie = MovieProbe::of(QDir(AppFiles::moviesFolder()).filePath(name));
    EXPECT_EQ(movie.videoCodec, QStringLiteral("prores"));
    EXPECT_EQ(movie.width, 320);
    EXPECT_EQ(movie.height, 200);
}

} // namespace
