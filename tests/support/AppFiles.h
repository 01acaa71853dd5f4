#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

// What a test of the real executable reads back from it: its settings file and its log, both in
// this test process's XDG folders, and its windows on the test display.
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

// Whether a visible window's title matches the pattern (xdotool's, a regular expression).
inline bool isWindowVisible(const QString& title)
{
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), title}) == 0;
}

} // namespace AppFiles
