/*
 * Runs the app's executable as a child QProcess in a test environment and keeps its standard
 * output and error in buffers that grow across calls, so trace checks see everything printed since
 * the start. Standard error is searched for the main-thread keyring line whenever it is read: on
 * request, in quit() and in the destructor. quit() sends SIGTERM and reports whether the app ended
 * within the time with exit code 0. runToEnd() runs a separate process with the same environment
 * and waits for it to end.
 */
#include "support/AppProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <string>

QString AppProcess::executable()
{
    // QStringLiteral needs a literal, so QUILLSHOT_BINARY_DIR must expand to a string literal; the
    // path is joined at compile time.
    return QStringLiteral(QUILLSHOT_BINARY_DIR "/src/quillshot");
}

QProcessEnvironment AppProcess::environment()
{
    // The system environment is the base, so the test process's HOME and XDG variables reach the
    // app unchanged.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QUILLSHOT_LAUNCH_TRACE"), QStringLiteral("1"));
    // A keyring call on the main thread ends the app at once, with a line on standard error.
    environment.insert(QStringLiteral("QUILLSHOT_FAIL_MAIN_THREAD_KEYRING"), QStringLiteral("1"));
    return environment;
}

AppProcess::AppProcess(QString program)
    : m_program(std::move(program))
{
    // Set before any start, so every start of this object runs with it.
    m_process.setProcessEnvironment(environment());
}

AppProcess::~AppProcess()
{
    // Standard error is read while the process still runs; the check after the kill picks up
    // whatever arrived before the end.
    if (m_process.state() != QProcess::NotRunning) {
        expectNoMainThreadKeyringCall();
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    expectNoMainThreadKeyringCall();
}

void AppProcess::expectNoMainThreadKeyringCall()
{
    // readAllStandardError drains the channel, so the text is appended and kept for later checks
    // and for quit()'s report; clearing it after a report makes one line fail the test only once.
    m_errors += m_process.readAllStandardError();
    if (m_errors.contains("keyring call on the main thread")) {
        ADD_FAILURE() << "the app called the keyring on its main thread:\n" << m_errors.toStdString();
        m_errors.clear();
    }
}

bool AppProcess::start(const QStringList& arguments)
{
    m_process.start(m_program, arguments);
    return m_process.waitForStarted(10000);
}

QStringList AppProcess::traceLines()
{
    // Output accumulates, so each call splits all output printed so far, with empty lines dropped.
    m_output += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool AppProcess::hasTrace(const QString& text)
{
    const QStringList lines = traceLines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
}

bool AppProcess::waitForTrace(const QString& text, int timeoutMilliseconds)
{
    // qWaitFor turns the event loop between polls, which lets the QProcess collect new output.
    return QTest::qWaitFor([&] { return hasTrace(text); }, timeoutMilliseconds);
}

bool AppProcess::quit(int signals, int timeoutMilliseconds)
{
    // Never started, or already ended: kill(0) would end this whole process group, ctest included.
    bool ended = false;
    if (m_process.processId() > 0) {
        const auto pid = static_cast<pid_t>(m_process.processId());
        ::kill(pid, SIGTERM);
        // With signals = 2, one SIGTERM is sent, then the loop waits 20 ms and sends a second only
        // if the app is still running; with the default of 1 the loop never runs.
        for (int sent = 1; sent < signals && !m_process.waitForFinished(20); ++sent) {
            ::kill(pid, SIGTERM);
        }
        ended = waitUntilEnded(timeoutMilliseconds) && m_process.exitStatus() == QProcess::NormalExit &&
                m_process.exitCode() == 0;
    }
    expectNoMainThreadKeyringCall();
    const bool crashed = m_process.exitStatus() == QProcess::CrashExit;
    // Reports only an app that has ended badly; one still running after the timeout prints nothing
    // here.
    if (!ended && m_process.state() == QProcess::NotRunning && (crashed || m_process.exitCode() != 0)) {
        // How it ended instead; a crash's or a sanitizer's report is on its standard error.
        std::cerr << "the app did not end cleanly: "
                  << (crashed ? "it crashed" : "exit code " + std::to_string(m_process.exitCode()))
                  << "; its standard error:\n"
                  << m_errors.toStdString() << '\n';
    }
    return ended;
}

bool AppProcess::writeSettings(const QByteArray& json)
{
    // Needs XDG_CONFIG_HOME set to the test's folder; when it is unset the folder becomes
    // "/Quillshot".
    const QString folder = qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/Quillshot");
    QFile file(folder + QStringLiteral("/Quillshot.json"));
    // False when the folder cannot be made, the file cannot be opened or the write comes up short.
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) && file.write(json) == json.size();
}

bool AppProcess::writeSettings(const QJsonObject& values)
{
    return writeSettings(QJsonDocument(values).toJson());
}

int AppProcess::runToEnd(const QStringList& arguments, QByteArray* output, int timeoutMilliseconds,
                         const QString& program)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    // On a timeout the process is killed and waited on for up to five seconds before -1 is
    // returned.
    if (!process.waitForFinished(timeoutMilliseconds)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    if (output) {
        *output = process.readAllStandardOutput();
    }
    // A crash also gives -1, the same as a timeout.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool AppProcess::waitUntilEnded(int timeoutMilliseconds)
{
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(timeoutMilliseconds);
}
