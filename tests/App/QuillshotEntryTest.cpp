// Runs the real executable: the command line decides between the self test and the app before
// anything else exists, and a polite kill quits the app cleanly.
#include "App/CommandLine.h"
#include "support/AppProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QString executable()
{
    // The path is fixed at compile time from QUILLSHOT_BINARY_DIR, so the tests run the build's
    // own binary.
    return QStringLiteral(QUILLSHOT_BINARY_DIR "/src/quillshot");
}

QString settingsFile()
{
    // If XDG_CONFIG_HOME is unset, qEnvironmentVariable gives an empty string and the path starts
    // at /Quillshot.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillshot/Quillshot.json");
}

QProcessEnvironment offscreen()
{
    // Inherits the test's environment, so the child uses the same XDG folders the test inspects.
    // Qt's offscreen platform needs no display.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

TEST(QuillshotEntryTest, SelfTestSwitchRunsTheSelfTestAndTouchesNoSettings)
{
    // Known settings content is written first, so it can be compared byte for byte after the run.
    QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray before = R"({"recordingMic": true, "recordingSystemAudio": false})";
    file.write(before);
    file.close();

    // Without a display every case fails at its start, and the run says so.
    QProcessEnvironment environment = offscreen();
    // With no DISPLAY, every recording case fails right at its start, which gives a predictable
    // output.
    environment.remove(QStringLiteral("DISPLAY"));
    QProcess process;
    process.setProcessEnvironment(environment);
    // The self-test switch takes effect even next to --background.
    process.start(executable(), {QStringLiteral("--background"), QStringLiteral("--selftest-recording")});
    ASSERT_TRUE(process.waitForFinished(30000));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 2 marks a self test that ran and failed, as opposed to a crash.
    EXPECT_EQ(process.exitCode(), 2);
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    const QString failure = QStringLiteral("start failed: Could not load the list of displays.");
    // Output opens with the first case's line and ends with one summary line listing all four
    // cases in order, each with the same failure text.
    EXPECT_TRUE(output.startsWith(QStringLiteral("SELFTEST_CASE=region+audio result=FAIL  failure=") +
                                  failure + QLatin1Char('\n')))
        << output.toStdString();
    EXPECT_TRUE(output.endsWith(QStringLiteral("SELFTEST_RESULT=FAILED region+audio: ") + failure +
                                QStringLiteral(" | region-noaudio: ") + failure +
                                QStringLiteral(" | fullscreen+audio: ") + failure +
                                QStringLiteral(" | fullscreen-noaudio: ") + failure + QLatin1Char('\n')))
        << output.toStdString();
    EXPECT_TRUE(QString::fromUtf8(process.readAllStandardError())
                    .contains(QStringLiteral(
                        "== selftest-recording: matrix (regionOnly=false, fakeEncoderFail=false) ==\n")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Equal bytes show that the self test neither rewrote nor reformatted the settings file.
    EXPECT_EQ(file.readAll(), before);
}

TEST(QuillshotEntryTest, PlainStartRunsTheAppWhichQuitsOnSigterm)
{
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(executable(), {QStringLiteral("--background")});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Running the app: it is still there after a command-line answer would long have exited,
    // and its start-up made the default save folder.
    EXPECT_FALSE(process.waitForFinished(1500));
    // The Pictures/Quillshot folder exists only if start-up really ran.
    EXPECT_TRUE(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                          QStringLiteral("/Quillshot"))
                    .isDir());

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // Exit code 0 with NormalExit shows the app caught SIGTERM and quit on its own; death by the
    // signal would report a crash exit.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// Recording's FFmpeg and text recognition's Tesseract load with their first use: a start maps
// neither.
TEST(QuillshotEntryTest, StartLoadsNeitherTheMovieNorTheTextRecognitionLibraries)
{
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(executable(), {QStringLiteral("--background")});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Waits 1.5 s so start-up has finished before the maps are read.
    EXPECT_FALSE(process.waitForFinished(1500));

    // /proc/<pid>/maps lists each file mapped into the process, so a loaded shared library shows
    // up here.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // Matched as substrings, so versioned file names such as libavcodec.so.N are still caught.
    for (const char* library : {"libavcodec", "libavformat", "libswscale", "libswresample", "libavutil",
                                "libtesseract", "libleptonica", "libquillshot-media", "libquillshot-ocr"}) {
        EXPECT_FALSE(mapped.contains(library)) << library << " is loaded at start";
    }

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
}

struct Finished {
    // Stays -1 on a timeout or an abnormal exit, with empty output, so any such run fails its
    // exit-code check.
    int exitCode = -1;
    QString out;
    QString err;
};

Finished run(const QStringList& arguments, const QProcessEnvironment& environment = offscreen())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(executable(), arguments);
    // After 15 s the process is killed and a default Finished is returned, so a run that hangs
    // fails instead of blocking the suite.
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(QuillshotEntryTest, CommandLineIsAnsweredBeforeAnythingStarts)
{
    // Taken from CommandLine in the test process, so the expected help output is exactly what the
    // binary must print.
    const QString help = CommandLine::helpText();
    // "-h --background" shows help winning over other switches. "-x --version" shows an unknown
    // argument being refused before --version is answered.
    const struct {
        QStringList arguments;
        int exitCode;
        QString out;
        QString errContains;
    } cases[] = {
        {{QStringLiteral("--version")}, 0, QStringLiteral("Quillshot 1.4.0 (54)\n"), {}},
        {{QStringLiteral("--help")}, 0, help, {}},
        {{QStringLiteral("-h"), QStringLiteral("--background")}, 0, help, {}},
        // An argument that merely contains the self-test switch neither tests nor starts anything.
        {{QStringLiteral("--selftest-recordings")}, 2, {}, QStringLiteral("'--selftest-recordings'")},
        {{QStringLiteral("--background"), QStringLiteral("--verbose")}, 2, {}, QStringLiteral("'--verbose'")},
        {{QStringLiteral("-x"), QStringLiteral("--version")}, 2, {}, QStringLiteral("'-x'")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const Finished result = run(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, c.out);
        // Success cases must write nothing to stderr. Failures write one line naming the bad
        // argument in quotes.
        if (c.errContains.isEmpty()) {
            EXPECT_TRUE(result.err.isEmpty()) << result.err.toStdString();
        } else {
            EXPECT_TRUE(result.err.contains(c.errContains)) << result.err.toStdString();
            EXPECT_EQ(result.err.count(QLatin1Char('\n')), 1) << "one line";
        }
    }
    EXPECT_TRUE(help.contains(QStringLiteral("--background")));
    EXPECT_TRUE(help.contains(QStringLiteral("--selftest-recording")));
    EXPECT_TRUE(help.contains(QStringLiteral("--show-settings")));
    // Every switch has a line of its own words.
    QStringList descriptions;
    // For each "--show-" line, the description is the text after its first space.
    for (const QString& line : help.split(QLatin1Char('\n'))) {
        const QString entry = line.trimmed();
        if (entry.startsWith(QLatin1String("--show-"))) {
            descriptions << entry.mid(entry.indexOf(QLatin1Char(' '))).trimmed();
        }
    }
    // At least five review switches are listed.
    EXPECT_GE(descriptions.size(), 5);
    // The set is as large as the list only if no two descriptions are the same.
    EXPECT_EQ(QSet<QString>(descriptions.begin(), descriptions.end()).size(), descriptions.size())
        << help.toStdString();
    // None of them started the app.
    EXPECT_FALSE(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                                   QStringLiteral("/Quillshot")));
}

TEST(QuillshotEntryTest, HelpAndVersionLeaveARunningInstanceAlone)
{
    AppProcess app;
    ASSERT_TRUE(app.start());
    ASSERT_TRUE(app.waitForTrace(QStringLiteral("launch finished")));
    EXPECT_EQ(run({QStringLiteral("--version")}).exitCode, 0);
    EXPECT_EQ(run({QStringLiteral("--help")}).exitCode, 0);
    EXPECT_EQ(run({QStringLiteral("--nonsense")}).exitCode, 2);
    // Gives a misrouted hand-off time to reach the running instance before the trace is checked.
    QTest::qWait(300);
    EXPECT_FALSE(app.hasTrace(QStringLiteral("instance:")));
    EXPECT_TRUE(app.quit());
}

TEST(QuillshotEntryTest, WithoutAnX11DisplayItSaysSoAndExits)
{
    // An unset DISPLAY and one that is set but does not open must give the same message and exit
    // code 1.
    for (const QString& display : {QString(), QStringLiteral(":4711")}) {
        SCOPED_TRACE(display.toStdString());
        auto environment = QProcessEnvironment::systemEnvironment();
        // Without QT_QPA_PLATFORM the app's own X11 check runs instead of the offscreen platform.
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.remove(QStringLiteral("DISPLAY"));
        if (!display.isEmpty()) {
            environment.insert(QStringLiteral("DISPLAY"), display);
        }
        const Finished result = run({}, environment);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(
            result.err,
            QStringLiteral("Quillshot needs an X11 display: DISPLAY is not set or cannot be opened.\n"));
    }
}

} // namespace
