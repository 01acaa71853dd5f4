// Runs the real executable: the command line decides between the self test and the app before
// anything else exists, and a polite kill quits the app cleanly.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <csignal>

namespace {

QString executable()
{
    return QStringLiteral(QUILLSHOT_BINARY_DIR "/src/quillshot");
}

QString settingsFile()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillshot/Quillshot.json");
}

QProcessEnvironment offscreen()
{
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

TEST(QuillshotEntryTest, SelfTestSwitchRunsTheSelfTestAndTouchesNoSettings)
{
    QDir().mkpath(QFileInfo(settingsFile()).absolutePath());
    QFile file(settingsFile());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QByteArray before = R"({"recordingMic": true, "recordingSystemAudio": false})";
    file.write(before);
    file.close();

    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(executable(), {QStringLiteral("--background"), QStringLiteral("--selftest-recording")});
    ASSERT_TRUE(process.waitForFinished(30000));

    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardOutput().contains("SELFTEST_RESULT=FAILED not built"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    // No telemetry client or app data came into being.
    EXPECT_FALSE(QFileInfo::exists(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                                   QStringLiteral("/Quillshot")));
}

TEST(QuillshotEntryTest, ArgumentThatOnlyContainsTheSwitchStartsTheAppWhichQuitsOnSigterm)
{
    QProcess process;
    process.setProcessEnvironment(offscreen());
    process.start(executable(), {QStringLiteral("--selftest-recordings")});
    ASSERT_TRUE(process.waitForStarted(10000));
    // Running the app: it is still there after the self test would long have exited, and its
    // start-up made the default save folder.
    EXPECT_FALSE(process.waitForFinished(1500));
    EXPECT_TRUE(QFileInfo(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                          QStringLiteral("/Quillshot"))
                    .isDir());

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

} // namespace
