// The app's recording self test on the test display and sound server, run as a user or a script
// would run it.
#include "support/AppProcess.h"
#include "support/MovieProbe.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// exitCode stays -1 when the process timed out and was killed. artifacts holds the paths from
// SELFTEST_ARTIFACT lines, in output order.
struct SelfTestRun {
    int exitCode = -1;
    QString output;
    QStringList artifacts;
};

// Starts the app with --selftest-recording plus the given arguments, on the xcb platform, with the
// extra variables layered over the test environment.
SelfTestRun runSelfTest(const QStringList& arguments, const QMap<QString, QString>& variables = {})
{
    QProcessEnvironment environment = AppProcess::environment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    for (auto it = variables.begin(); it != variables.end(); ++it) {
        environment.insert(it.key(), it.value());
    }
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(AppProcess::executable(), QStringList{QStringLiteral("--selftest-recording")} + arguments);
    SelfTestRun run;
    // Two-minute limit. On timeout the process is killed and the empty run is returned, so the
    // caller's exit-code and output checks fail.
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished(5000);
        return run;
    }
    run.exitCode = process.exitCode();
    run.output = QString::fromUtf8(process.readAllStandardOutput());
    // MultilineOption makes ^ and $ match at every line, so each artifact line is captured, not
    // only one at the very start.
    const QRegularExpression artifact(QStringLiteral("^SELFTEST_ARTIFACT=(.*)$"),
                                      QRegularExpression::MultilineOption);
    for (auto match = artifact.globalMatch(run.output); match.hasNext();) {
        run.artifacts << match.next().captured(1);
    }
    return run;
}

// Returns the raw bytes of the stored settings under XDG_CONFIG_HOME, or an empty array when the
// file can't be opened.
QByteArray settingsFile()
{
    QFile file(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillshot/Quillshot.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RecordingSelfTestTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The user's own choices, which the test records with and must leave as they are.
        ASSERT_TRUE(
            AppProcess::writeSettings(QJsonObject{{QStringLiteral("recordingSavePath"), movies.path()},
                                                  {QStringLiteral("recordingSystemAudio"), false},
                                                  {QStringLiteral("recordingMic"), true}}));
        // The snapshot is taken after writing, for the byte-for-byte comparison once the self test
        // has run.
        before = settingsFile();
    }

    QTemporaryDir movies;
    QByteArray before;
};

TEST_F(RecordingSelfTestTest, TheWholeMatrixPassesAndTheStoredSettingsStayAsTheyWere)
{
    const SelfTestRun run = runSelfTest({}, {{QStringLiteral("QUIL_SELFTEST_KEEP"), QStringLiteral("1")}});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    // Newlines on both sides make this match a whole line, so cases=40 could not pass as cases=4.
    EXPECT_TRUE(run.output.contains(QStringLiteral("\nSELFTEST_RESULT=OK cases=4\n")))
        << run.output.toStdString();
    for (const QString& name : {QStringLiteral("region+audio"), QStringLiteral("region-noaudio"),
                                QStringLiteral("fullscreen+audio"), QStringLiteral("fullscreen-noaudio")}) {
        EXPECT_TRUE(
            run.output.contains(QStringLiteral("SELFTEST_CASE=") + name + QStringLiteral(" result=OK file=")))
            << name.toStdString();
        // Each case reports the frame rate its movie shows against the setting, and passed it.
        const QRegularExpressionMatch rate =
            QRegularExpression(QStringLiteral("SELFTEST_CASE=%1 .* fps=(\\d+\\.\\d)/(\\d+)\n")
                                   .arg(QRegularExpression::escape(name)))
                .match(run.output);
        ASSERT_TRUE(rate.hasMatch()) << name.toStdString();
        // A case passes at half the setting or more, the same cutoff the probe test checks.
        EXPECT_GE(rate.captured(1).toDouble(), rate.captured(2).toDouble() / 2) << name.toStdString();
    }
    EXPECT_EQ(settingsFile(), before) << "byte for byte";

    // The movies went to the user's folder: area cases 640 x 480, the others the whole display.
    ASSERT_EQ(run.artifacts.size(), 4) << run.output.toStdString();
    // Expected sizes and sound follow the order the artifacts print: the two region cases, then
    // the two full-screen ones, each with sound first.
    const QSize sizes[] = {{640, 480}, {640, 480}, {1920, 1080}, {1920, 1080}};
    const bool sound[] = {true, false, true, false};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(run.artifacts[i].startsWith(movies.path() + QStringLiteral("/Quillshot Recording ")));
        const MovieProbe movie = MovieProbe::of(run.artifacts[i]);
        EXPECT_EQ(movie.videoCodec, QStringLiteral("h264")) << i;
        EXPECT_EQ(QSize(movie.width, movie.height), sizes[i]) << i;
        // audioCodec is empty when there is no audio track, so it must be empty exactly for the
        // no-audio cases.
        EXPECT_EQ(movie.audioCodec.isEmpty(), !sound[i]) << i;
        EXPECT_GE(movie.duration, 2.5) << i;
    }
}

TEST_F(RecordingSelfTestTest, RegionOnlyWithEncoderFailuresEndsInProResMovies)
{
    const SelfTestRun run =
        runSelfTest({QStringLiteral("region")}, {{QStringLiteral("QUIL_FAKE_ENCODER_FAIL"), QString()},
                                                 {QStringLiteral("QUIL_SELFTEST_KEEP"), QString()}});
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("\nSELFTEST_RESULT=OK cases=2\n")))
        << run.output.toStdString();
    ASSERT_EQ(run.artifacts.size(), 2) << run.output.toStdString();
    for (const QString& path : run.artifacts) {
        // With every earlier rung failing by simulation, each movie ends as ProRes in a .mov.
        EXPECT_TRUE(path.endsWith(QStringLiteral(".mov"))) << path.toStdString();
        EXPECT_EQ(MovieProbe::of(path).videoCodec, QStringLiteral("prores")) << path.toStdString();
    }
    // Each artifact line comes before its case line.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("SELFTEST_ARTIFACT=[^\n]*\nSELFTEST_CASE=region\\+audio "))
                    .match(run.output)
                    .hasMatch());
    EXPECT_EQ(settingsFile(), before);
}

} // namespace
