#pragma once

// A sound server of a test's own, apart from the pulse fixture's: an output and no microphone,
// at an address of its own, stopped (by its own process handle) when the object goes.
#include "support/PulseServer.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        const QString socket = m_dir.filePath(QStringLiteral("native"));
        QFile config(m_dir.filePath(QStringLiteral("server.pa")));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                    "load-module module-null-sink sink_name=quiet\n")
                         .arg(socket)
                         .toUtf8());
        config.close();
        address = QStringLiteral("unix:") + socket;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_dir.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir.filePath(QStringLiteral("config")));
        environment.remove(QStringLiteral("PULSE_SERVER"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process.setProcessEnvironment(environment);
        // Nobody reads its talk: a full pipe would stop the server.
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("pulseaudio"),
                        {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                         QStringLiteral("--use-pid-file=no"), QStringLiteral("--disallow-exit"),
                         QStringLiteral("-n"), QStringLiteral("-F"), config.fileName()});
        m_process.waitForStarted(10000);
    }
    ~PrivateSoundServer() { stop(); }

    // pactl against this server.
    QString pactl(const QStringList& arguments) const { return PulseServer::pactl(arguments, address); }
    bool waitUntilReady() const
    {
        return QTest::qWaitFor([&] { return !pactl({QStringLiteral("info")}).isEmpty(); }, 15000);
    }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }

    QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};
