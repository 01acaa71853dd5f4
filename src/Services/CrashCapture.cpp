/*
 * Sets up crash capture once per process. It works out the log file path, creates its folder and
 * passes the encoded path to the platform crash handler. The two globals hold the installed flag
 * and that path.
 */
#include "Services/CrashCapture.h"

#include "Platform/CrashHandler.h"
#include "Platform/UserFileMode.h"
#include "Services/DiagnosticLog.h"

#include <QFile>

namespace {

bool g_installed = false;
QString g_logFilePath;

} // namespace

void CrashCapture::install() {
    if (g_installed) {
        return;
    }
    g_installed = true;
    // Worked out now, so a crash needs no file-system lookup.
    const QString directory = DiagnosticLog::defaultLogDirectory();
    if (!directory.isEmpty()) {
        UserFileMode::makeFolders(directory);
        g_logFilePath = directory + QLatin1Char('/') + DiagnosticLog::logFileName();
    }
    CrashHandler::install(QFile::encodeName(g_logFilePath));
}

bool CrashCapture::isInstalled() {
    return g_installed;
}

QString CrashCapture::logFilePath() {
    return g_logFilePath;
}
