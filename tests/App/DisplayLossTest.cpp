// The real app on a session of its own whose X server goes away: alone (a plain window manager's
// exit, a crash), or with the termination signal a logout sends every program of the session at
// nearly the same moment. What is in memory is kept all the same: the recording's movie under its
// final name, the screenshot waiting in the name prompt under the name it proposed, the editor's
// unsaved markup as its annotated copy, each named in the log; and the process ends by itself, soon,
// never by a crash.
#include "support/AppFiles.h"
#include "support/AppOnSession.h"
#include "support/AppProcess.h"
#include "support/MovieProbe.h"
#include "support/ReturningUser.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>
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

    // The mode picker's full screen, up to the name prompt.
    static void captureUpToThePrompt(AppOnSession& user)
    {
        ASSERT_TRUE(user.pickMode(QStringLiteral("4"))) << "the mode picker never appeared";
        ASSERT_TRUE(user.waitForWindow(AppOnSession::promptTitle()).isValid())
            << "the name prompt never appeared";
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
        if (row.signalFirst) {
            ::kill(user.pid(), SIGTERM);
            if (*row.signalFirst > 0) {
                QTest::qWait(*row.signalFirst);
            }
        }
        user.session().signalServer(SIGTERM);
        ASSERT_TRUE(app.process().waitForFinished(15000)) << "the app did not end";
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
                         [](const testing::TestParamInfo<Ending>& info) {
                             const std::optional<int> gap = info.param.signalFirst;
                             return gap ? "SignalThenServerAfter" + std::to_string(*gap) + "ms"
                                        : std::string("ServerAlone");
                         });

} // namespace
