#pragma once

#include "support/AppProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

// The user's desktop as far as a browser sign-in needs it, with no desktop session of its own:
// xdg-open goes by the user's default applications, where a stand-in browser is the handler of
// http addresses.
namespace StandInBrowser {

inline QProcessEnvironment desktopWithoutSession()
{
    QProcessEnvironment environment = AppProcess::environment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "BROWSER", "WAYLAND_DISPLAY"}) {
        environment.remove(QLatin1String(name));
    }
    return environment;
}

// Runs a desktop tool in that environment; true when it ended by itself with status 0.
inline bool runToEnd(const QString& program, const QStringList& arguments, QString* errors = nullptr)
{
    QProcess process;
    process.setProcessEnvironment(desktopWithoutSession());
    process.start(program, arguments);
    const bool finished = process.waitForFinished(30000);
    if (errors) {
        *errors = QString::fromLocal8Bit(process.readAllStandardError());
    }
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A browser that does what matters here: asks for the page and opens where it redirects. The
// script goes into the folder; the default http handler becomes it.
inline bool install(const QString& folder)
{
    const QString script = folder + QStringLiteral("/stand-in-browser");
    QFile program(script);
    if (!program.open(QIODevice::WriteOnly)) {
        return false;
    }
    program.write("#!/bin/sh\n"
                  "location=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\") || exit 1\n"
                  "[ -n \"$location\" ] || exit 1\n"
                  "exec xdg-open \"$location\"\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    const QString applications = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                                 QStringLiteral("/applications");
    QDir().mkpath(applications);
    QFile entry(applications + QStringLiteral("/stand-in-browser.desktop"));
    if (!entry.open(QIODevice::WriteOnly)) {
        return false;
    }
    entry.write("[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + script.toLocal8Bit() +
                " %u\nMimeType=x-scheme-handler/http;\n");
    entry.close();
    return runToEnd(QStringLiteral("xdg-mime"),
                    {QStringLiteral("default"), QStringLiteral("stand-in-browser.desktop"),
                     QStringLiteral("x-scheme-handler/http")});
}

// Makes the build the user's "quillshot:" handler and the stand-in the user's browser; what went
// wrong, or empty.
inline QString prepare(const QString& folder)
{
    for (const char* tool : {"xdg-open", "xdg-mime", "curl"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            return QLatin1String(tool) + QStringLiteral(" is missing (scripts/setup installs it)");
        }
    }
    QString errors;
    if (!runToEnd(QStringLiteral(QUILLSHOT_TEST_FIXTURES "/../../scripts/register-url-scheme"),
                  {AppProcess::executable()}, &errors)) {
        return QStringLiteral("register-url-scheme failed: ") + errors;
    }
    return install(folder) ? QString() : QStringLiteral("the stand-in browser could not be installed");
}

} // namespace StandInBrowser
