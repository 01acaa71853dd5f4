#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

// The real executable, run on the offscreen platform with its launch trace on and any keyring call
// on its main thread failing the test, in this test process's HOME and XDG folders (so two of them
// share one runtime folder).
class AppProcess {
public:
    static QString executable();
    static QProcessEnvironment environment();

    explicit AppProcess(QString program = executable());
    ~AppProcess();

    bool start(const QStringList& arguments = {});
    // Waits until the trace has printed a line containing the text.
    bool waitForTrace(const QString& text, int timeoutMilliseconds = 10000);
    bool hasTrace(const QString& text);
    QStringList traceLines();
    // Sends SIGTERM (more than once, 20 ms apart, when asked: a logout's second signal) and waits
    // that long for a clean exit.
    bool quit(int signals = 1, int timeoutMilliseconds = 10000);
    QProcess& process() { return m_process; }
    // Waits that long for the app to end; true also when it had ended before the wait began, which
    // QProcess::waitForFinished counts as a failure.
    bool waitUntilEnded(int timeoutMilliseconds);

    // Writes the app's settings file of this test process (its XDG config folder) with the JSON
    // object, so a start finds those settings; onboarding done, say, shows no welcome window.
    static bool writeSettings(const QByteArray& json);
    static bool writeSettings(const QJsonObject& values);

    // Runs a start that is expected to end by itself; returns its exit code, or -1 when it did
    // not end in time. Its output lands in output.
    static int runToEnd(const QStringList& arguments, QByteArray* output = nullptr,
                        int timeoutMilliseconds = 15000, const QString& program = executable());

    // A test failure when the app reported a keyring call on its main thread (the environment
    // switches that check on); the destructor and quit() ask too.
    void expectNoMainThreadKeyringCall();

private:
    QString m_program;
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};
