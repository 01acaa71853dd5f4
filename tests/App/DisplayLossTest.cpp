// The real app on a session of its own whose X server goes away: alone (a plain window manager's
// exit, a crash), or with the termination signal a logout sends every program of the session at
// nearly the same moment. What is in memory is kept all the same: the recording's movie under its
// final name, the screenshot waiting in the name prompt under the name it proposed, the editor's
// unsaved markup as its annotated copy, the screens a scrolling capture has taken so far, each named
// in the log and handed to the upload queue; and the process ends by itself, soon, never by a crash.
#include "support/AppFiles.h"
#include "support/AppOnSession.h"
#include "support/AppProcess.h"
#include "support/MovieProbe.h"
#include "support/QueuedFiles.h"
#include "support/ReturningUser.h"

#include <QColorSpace>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace {

// How a session ends.
struct Ending {
    const char* name;
    // Milliseconds from the app's termination signal to the X server's; none: no signal to the app.
    std::optional<int> signalFirst;
    // How often it is tried: the signals' order and their distance vary with the machine's load, and
    // a crash or a lost file shows only now and then.
    int runs;
};

void PrintTo(const Ending& ending, std::ostream* out)
{
    *out << ending.name;
}

// The session ends: the termination signal to the app that many milliseconds before the X server's
// (none: the X server alone). With `stopped`, both come while the app is stopped, as on a machine too
// busy to run it, and it goes on once the X server has gone.
void endSession(AppOnSession& user, std::optional<int> signalFirst, bool stopped = false)
{
    if (stopped) {
        ::kill(user.pid(), SIGSTOP);
    }
    if (signalFirst) {
        ::kill(user.pid(), SIGTERM);
        if (*signalFirst > 0) {
            QTest::qWait(*signalFirst);
        }
    }
    user.session().signalServer(SIGTERM);
    if (stopped) {
        (void)QTest::qWaitFor([&] { return !user.session().serverRunning(); }, 10000);
        ::kill(user.pid(), SIGCONT);
    }
}

// The mode picker's full screen, up to the name prompt.
void captureUpToThePrompt(AppOnSession& user)
{
    ASSERT_TRUE(user.pickMode(QStringLiteral("4"))) << "the mode picker never appeared";
    ASSERT_TRUE(user.waitForWindow(AppOnSession::promptTitle()).isValid())
        << "the name prompt never appeared";
}

QString outboxPath()
{
    return qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Quillshot/sync-outbox.json");
}

// Whether the upload queue's file holds a record of the file.
bool isQueued(const QString& path)
{
    return QueuedFiles::holds(outboxPath(), path);
}

// QUILLSHOT_TEST_RUNS in place of the usual count, for a quick look or a long hunt.
int runs(int usual)
{
    bool given = false;
    const int count = qEnvironmentVariableIntValue("QUILLSHOT_TEST_RUNS", &given);
    return given && count > 0 ? count : usual;
}

class DisplayLossTest : public testing::TestWithParam<Ending> {
protected:
    void SetUp() override
    {
        QJsonObject settings = ReturningUser::savingCapturesOnly();
        settings.insert(QStringLiteral("promptForFileName"), true);
        settings.insert(QStringLiteral("openEditorAfterCapture"), true);
        settings.insert(QStringLiteral("recordingMic"), false);
        ASSERT_TRUE(AppProcess::writeSettings(settings));
    }

    // A capture named as proposed, opened in the editor, and a pen stroke across it, unsaved.
    static void markupInTheEditor(AppOnSession& user, QString* name)
    {
        const QStringList before = AppFiles::savedScreenshots();
        ASSERT_NO_FATAL_FAILURE(captureUpToThePrompt(user));
        ASSERT_TRUE(user.session().xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        *name = AppFiles::waitForNewScreenshot(before.size(), 10000);
        ASSERT_FALSE(name->isEmpty()) << "the capture was not saved";
        ASSERT_TRUE(user.strokeInTheEditor()) << "the editor did not open";
    }

    // A full-screen recording from its shortcut, up to its first picture on disk.
    static void startRecording(AppOnSession& user)
    {
        ASSERT_TRUE(user.session().xdotool({QStringLiteral("key"), QStringLiteral("super+alt+shift+r")}));
        ASSERT_TRUE(QTest::qWaitFor([] { return !movies(QStringLiteral("*.tmp.mp4")).isEmpty(); }, 20000))
            << "the recording never wrote its movie";
    }

    static QStringList movies(const QString& pattern)
    {
        return QDir(AppFiles::moviesFolder()).entryList({pattern}, QDir::Files);
    }

    static QString savedPath(const QString& name)
    {
        return QDir(AppFiles::screenshotFolder()).filePath(name);
    }
};

TEST_P(DisplayLossTest, TheMovieThePromptsCaptureAndTheMarkupAreKept)
{
    const Ending& row = GetParam();
    for (int run = 0; run < runs(row.runs); ++run) {
        SCOPED_TRACE(testing::Message() << row.name << ", run " << run + 1);
        QDir(AppFiles::screenshotFolder()).removeRecursively();
        QDir(AppFiles::moviesFolder()).removeRecursively();
        AppOnSession user;
        ASSERT_TRUE(user.start()) << "the app did not start on its own session";
        AppProcess& app = user.app();
        ASSERT_NO_FATAL_FAILURE(startRecording(user));

        QString first;
        ASSERT_NO_FATAL_FAILURE(markupInTheEditor(user, &first));
        ASSERT_NO_FATAL_FAILURE(captureUpToThePrompt(user));
        const qsizetype logBefore = AppFiles::logText().size();

        QElapsedTimer elapsed;
        elapsed.start();
        endSession(user, row.signalFirst);
        ASSERT_TRUE(app.waitUntilEnded(15000)) << "the app did not end";
        EXPECT_LT(elapsed.elapsed(), 8000);
        EXPECT_EQ(app.process().exitStatus(), QProcess::NormalExit)
            << "ended by a signal: " << app.process().exitCode() << "\n"
            << app.process().readAllStandardError().toStdString();
        if (!row.signalFirst) {
            EXPECT_EQ(app.process().exitCode(), 1);
        }

        const QString log = QString::fromUtf8(AppFiles::logText().mid(logBefore));
        const QString annotated = QFileInfo(first).completeBaseName() + QStringLiteral("-annotated.png");
        const QImage original(savedPath(first));
        const QImage copy(savedPath(annotated));
        ASSERT_FALSE(copy.isNull()) << "no annotated copy\n" << log.toStdString();
        EXPECT_EQ(copy.size(), original.size());
        EXPECT_NE(copy.convertToFormat(QImage::Format_RGB32), original.convertToFormat(QImage::Format_RGB32))
            << "the stroke is not in the copy";
        EXPECT_TRUE(log.contains(QStringLiteral("unsaved markup kept at quit as \"%1\"").arg(annotated)))
            << log.toStdString();
        QStringList shots = AppFiles::savedScreenshots();
        shots.removeOne(annotated);
        ASSERT_EQ(shots.size(), 2) << shots.join(QStringLiteral(", ")).toStdString() << "\n"
                                   << log.toStdString();
        const QString second = shots.first() == first ? shots.last() : shots.first();
        EXPECT_EQ(QImage(savedPath(second)).size(), original.size());
        EXPECT_TRUE(log.contains(
            QStringLiteral("saved \u201c%1\u201d in \u201c~/Pictures/Quillshot\u201d").arg(second)))
            << log.toStdString();
        const QStringList movie = movies(QStringLiteral("*"));
        ASSERT_EQ(movie.size(), 1) << movie.join(QStringLiteral(", ")).toStdString();
        EXPECT_FALSE(movie.first().contains(QStringLiteral(".tmp."))) << movie.first().toStdString();
        EXPECT_GE(MovieProbe::of(QDir(AppFiles::moviesFolder()).filePath(movie.first()), true).decodedFrames,
                  1);
        EXPECT_TRUE(
            log.contains(QStringLiteral("recording: saved at quit: ~/Videos/Quillshot/") + movie.first()))
            << log.toStdString();
        EXPECT_TRUE(QDir(AppFiles::screenshotFolder())
                        .entryList({QStringLiteral(".*.part")}, QDir::Hidden | QDir::Files)
                        .isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, DisplayLossTest,
                         testing::Values(Ending{"the X server alone", std::nullopt, 3},
                                         Ending{"a logout: the app and the X server at once", 0, 20},
                                         Ending{"a logout: the X server 20 ms after the app", 20, 20},
                                         Ending{"a logout: the X server 50 ms after the app", 50, 20}),
                         [](const testing::TestParamInfo<Ending>& test) {
                             const std::optional<int> gap = test.param.signalFirst;
                             return gap ? "SignalThenServerAfter" + std::to_string(*gap) + "ms"
                                        : std::string("ServerAlone");
                         });

// A logout while the name prompt waits and nothing else is open: the signal answers the prompt, and
// the capture takes that answer only on a later turn of the event loop, which the X server's end
// may never leave it. The screenshot is kept every time all the same, named in the log and in the
// upload queue, also where the chosen folder can't take it (it goes to the default folder then).
struct PromptEnding {
    const char* name;
    int signalFirst;
    bool stopped;
};

void PrintTo(const PromptEnding& ending, std::ostream* out)
{
    *out << ending.name;
}

class DisplayLossPromptTest : public testing::TestWithParam<PromptEnding> {};

TEST_P(DisplayLossPromptTest, TheCaptureWaitingOnItsNameIsKeptAndQueued)
{
    const PromptEnding& row = GetParam();
    const QString blocked = QDir::homePath() + QStringLiteral("/Chosen but a file");
    for (int run = 0; run < runs(20); ++run) {
        const bool folderFails = run % 2 == 1;
        SCOPED_TRACE(testing::Message() << row.name << ", run " << run + 1
                                        << (folderFails ? ", the chosen folder is a file" : ""));
        QJsonObject settings = ReturningUser::savingCapturesOnly();
        settings.insert(QStringLiteral("promptForFileName"), true);
        if (folderFails) {
            QFile file(blocked);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            settings.insert(QStringLiteral("savePath"), blocked);
        }
        ASSERT_TRUE(AppProcess::writeSettings(settings));
        QDir(AppFiles::screenshotFolder()).removeRecursively();
        QFile::remove(outboxPath());
        AppOnSession user;
        ASSERT_TRUE(user.start()) << "the app did not start on its own session";
        ASSERT_NO_FATAL_FAILURE(captureUpToThePrompt(user));
        const qsizetype logBefore = AppFiles::logText().size();

        endSession(user, row.signalFirst, row.stopped);
        ASSERT_TRUE(user.app().waitUntilEnded(15000)) << "the app did not end";
        EXPECT_EQ(user.app().process().exitStatus(), QProcess::NormalExit)
            << "ended by a signal: " << user.app().process().exitCode();
        const QString log = QString::fromUtf8(AppFiles::logText().mid(logBefore));
        const QStringList shots = AppFiles::savedScreenshots();
        ASSERT_EQ(shots.size(), 1) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("saving as \"%1\"").arg(shots.first()))) << log.toStdString();
        EXPECT_TRUE(
            log.contains(QStringLiteral("\u201c%1\u201d in \u201c~/Pictures/Quillshot\u201d%2")
                             .arg(shots.first(), folderFails ? QStringLiteral(" instead.") : QString())))
            << log.toStdString();
        EXPECT_FALSE(log.contains(QStringLiteral("is lost"))) << log.toStdString();
        EXPECT_TRUE(isQueued(QDir(AppFiles::screenshotFolder()).filePath(shots.first())))
            << "not in the upload queue\n"
            << log.toStdString();
        QFile::remove(blocked);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, DisplayLossPromptTest,
                         testing::Values(PromptEnding{"the app and the X server at once", 0, false},
                                         PromptEnding{"the X server 20 ms after the app", 20, false},
                                         PromptEnding{"the X server 50 ms after the app", 50, false},
                                         PromptEnding{"both while the app is stopped", 0, true}),
                         [](const testing::TestParamInfo<PromptEnding>& test) {
                             return test.param.stopped ? std::string("BothWhileStopped")
                                                       : "SignalThenServerAfter" +
                                                             std::to_string(test.param.signalFirst) + "ms";
                         });

// A scrolling capture of another program's page, still scrolling when the session ends: the screens
// it has taken so far are joined and saved as Done would save them (under the proposed name when
// names are asked for), from the page's top, and logged.
struct ScrollEnding {
    const char* name;
    std::optional<int> signalFirst;
    bool prompted;
};

void PrintTo(const ScrollEnding& ending, std::ostream* out)
{
    *out << ending.name;
}

class DisplayLossScrollTest : public testing::TestWithParam<ScrollEnding> {};

TEST_P(DisplayLossScrollTest, TheScreensCapturedSoFarAreSaved)
{
    const ScrollEnding& row = GetParam();
    for (int run = 0; run < runs(3); ++run) {
        SCOPED_TRACE(testing::Message() << row.name << ", run " << run + 1);
        QJsonObject settings = ReturningUser::savingCapturesOnly();
        settings.insert(QStringLiteral("promptForFileName"), row.prompted);
        ASSERT_TRUE(AppProcess::writeSettings(settings));
        QDir(AppFiles::screenshotFolder()).removeRecursively();
        QFile::remove(outboxPath());
        AppOnSession user;
        ASSERT_TRUE(user.start()) << "the app did not start on its own session";

        QProcess page;
        QProcessEnvironment pageEnvironment = user.session().environment();
        pageEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        page.setProcessEnvironment(pageEnvironment);
        page.start(QStringLiteral(QUILLSHOT_BINARY_DIR "/tests/text_page_window"),
                   {QStringLiteral("--kind"), QStringLiteral("plain"), QStringLiteral("--lines"),
                    QStringLiteral("3000"), QStringLiteral("--pos"), QStringLiteral("100,120"),
                    QStringLiteral("--size"), QStringLiteral("640x360")});
        QRect viewport;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const QStringList parts =
                    QString::fromUtf8(page.readLine()).trimmed().split(QLatin1Char(' '));
                if (parts.size() == 5 && parts.first() == QLatin1String("ready")) {
                    viewport = QRect(parts[1].toInt(), parts[2].toInt(), parts[3].toInt(), parts[4].toInt());
                }
                return viewport.isValid();
            },
            20000))
            << "the page never came up";
        const QRect area = viewport.adjusted(4, 4, -4, -4);
        const QImage top = user.session().grab(area);
        ASSERT_TRUE(user.startScrollCapture(area)) << "the scrolling capture did not start";
        // A few steps' worth of screens, with the page still scrolling.
        ASSERT_TRUE(QTest::qWaitFor([&] { return user.session().grab(area) != top; }, 10000))
            << "the page never scrolled";
        QTest::qWait(1500);
        const qsizetype logBefore = AppFiles::logText().size();

        endSession(user, row.signalFirst);
        ASSERT_TRUE(user.app().waitUntilEnded(15000)) << "the app did not end";
        page.kill();
        page.waitForFinished(5000);
        EXPECT_EQ(user.app().process().exitStatus(), QProcess::NormalExit)
            << "ended by a signal: " << user.app().process().exitCode();
        const QString log = QString::fromUtf8(AppFiles::logText().mid(logBefore));
        const QStringList shots = AppFiles::savedScreenshots();
        ASSERT_EQ(shots.size(), 1) << log.toStdString();
        const QString path = QDir(AppFiles::screenshotFolder()).filePath(shots.first());
        const QImage saved(path);
        EXPECT_EQ(saved.width(), area.width());
        EXPECT_GT(saved.height(), 2 * area.height()) << "fewer than three screens";
        // The pixels alone: the grab of the screen says it is sRGB, the capture says nothing.
        const auto pixels = [](const QImage& image) {
            QImage plain = image.convertToFormat(QImage::Format_RGB32);
            plain.setColorSpace(QColorSpace());
            return plain;
        };
        EXPECT_EQ(pixels(saved.copy(0, 0, area.width(), area.height())), pixels(top))
            << "not the page from its top";
        EXPECT_TRUE(log.contains(QStringLiteral("screen(s) captured so far, as Done would")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(
            QStringLiteral("saved \u201c%1\u201d in \u201c~/Pictures/Quillshot\u201d").arg(shots.first())))
            << log.toStdString();
        EXPECT_TRUE(isQueued(path)) << "not in the upload queue";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, DisplayLossScrollTest,
    testing::Values(ScrollEnding{"the X server alone", std::nullopt, false},
                    ScrollEnding{"the X server alone, names asked for", std::nullopt, true},
                    ScrollEnding{"the app and the X server at once", 0, false},
                    ScrollEnding{"the X server 20 ms after the app", 20, false},
                    ScrollEnding{"the X server 50 ms after the app, names asked for", 50, true}),
    [](const testing::TestParamInfo<ScrollEnding>& test) {
        const std::optional<int> gap = test.param.signalFirst;
        return (gap ? "SignalThenServerAfter" + std::to_string(*gap) + "ms" : std::string("ServerAlone")) +
               (test.param.prompted ? "Prompted" : "");
    });

} // namespace
