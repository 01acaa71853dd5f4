#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// The test sound server of the pulse fixture, driven through pactl (PULSE_SERVER is set for the
// tests that require the fixture).
namespace PulseServer {

// Runs pactl with the arguments, against the server at that address when one is given; its
// trimmed output, or empty on failure.
inline QString pactl(const QStringList& arguments, const QString& server = {})
{
    QProcess process;
    if (!server.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PULSE_SERVER"), server);
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitCode() != 0) {
        return {};
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Adds a real-time source of that name (fed by the fixture's mic_feed sink); returns the module
// index to unload it with, or empty. The server is shared by tests that run at once: each test
// needs a name of its own, or one test's unplugging takes another's microphone away.
inline QString addSource(const QString& name)
{
    return pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                  QStringLiteral("source_name=") + name, QStringLiteral("master=mic_feed.monitor")});
}

inline bool removeModule(const QString& index)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), {QStringLiteral("unload-module"), index});
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

} // namespace PulseServer
