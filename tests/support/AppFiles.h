#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// What a test of the real executable reads back from it: its settings file and its log, both in
// this test process's XDG folders, what it saved in the default folders of this test process's
// HOME, and its windows on the test display.
namespace AppFiles {

inline QString settingsPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Quillshot/Quillshot.json");
}

inline QJsonObject readSettings()
{
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
}

inline QByteArray logText()
{
    QFile file(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Quillshot/quillshot.log"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString screenshotFolder()
{
    return QDir::homePath() + QStringLiteral("/Pictures/Quillshot");
}

inline QString moviesFolder()
{
    return QDir::homePath() + QStringLiteral("/Videos/Quillshot");
}

// The screenshots saved in the default folder, newest first.
inline QStringList savedScreenshots()
{
    return QDir(screenshotFolder()).entryList({QStringLiteral("Screenshot *.png")}, QDir::Files, QDir::Time);
}

// The newest screenshot's name once there are more than the count given; empty when none came in
// time.
inline QString waitForNewScreenshot(qsizetype before, int timeoutMilliseconds)
{
    QString name;
    (void)QTest::qWaitFor(
        [&] {
            const QStringList files = savedScreenshots();
            if (files.size() <= before) {
                return false;
            }
            name = files.first();
            return true;
        },
        timeoutMilliseconds);
    return name;
}

// Whether a visible window's title matches the pattern (xdotool's, a regular expression).
inline bool isWindowVisible(const QString& title)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), title}) == 0;
}

} // namespace AppFiles
