#include "Platform/DesktopOpener.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace {

// xdg-open returns as soon as a single-instance file manager has the request, but stays for as
// long as the application runs when it started one itself: past this it has found one.
constexpr int settledAfterMs = 5000;

} // namespace

QString DesktopOpener::reasonForExit(int exitCode)
{
    switch (exitCode) {
    case 2:
        return QStringLiteral("It does not exist.");
    case 3:
        return QStringLiteral("No application is set up to open it.");
    default:
        return QStringLiteral("The application that should open it reported an error.");
    }
}

void DesktopOpener::open(const QUrl& url, Failed failed)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        QTimer::singleShot(0, [failed] { failed(QStringLiteral("xdg-open is not installed.")); });
        return;
    }
    // No parent: a file manager that xdg-open still waits for must not be killed with it when
    // the app quits. It deletes itself once xdg-open is done.
    auto* process = new QProcess;
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    auto answered = std::make_shared<bool>(false);
    const auto report = [answered, failed](const QString& reason) {
        if (!*answered) {
            *answered = true;
            failed(reason);
        }
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, report](int exitCode, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit) {
                             report(reasonForExit(-1));
                         } else if (exitCode != 0) {
                             report(reasonForExit(exitCode));
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, report](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             report(QStringLiteral("xdg-open could not be started."));
                             process->deleteLater();
                         }
                     });
    QTimer::singleShot(settledAfterMs, process, [answered] { *answered = true; });
    process->start();
}
