#include "Views/Alert.h"

#include "App/LaunchTrace.h"
#include "Services/DiagnosticLog.h"
#include "Utilities/QuitPhase.h"

void Alert::show(const QString& title, const QString& text, QMessageBox::Icon icon)
{
    if (QuitPhase::nobodyCanAnswer()) {
        // At once: the process may end before a queued line would be written.
        DiagnosticLog::shared().log(icon == QMessageBox::Information ? DiagnosticLog::Level::info
                                                                     : DiagnosticLog::Level::warn,
                                    QStringLiteral("alert not shown, quitting: %1: %2").arg(title, text));
        return;
    }
    auto* alert = new QMessageBox(icon, title, title, QMessageBox::Ok);
    alert->setInformativeText(text);
    alert->setDefaultButton(QMessageBox::Ok);
    // A message box makes itself modal to the whole app by default.
    alert->setWindowModality(Qt::NonModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->show();
    alert->raise();
    alert->activateWindow();
    LaunchTrace::line(QStringLiteral("alert shown: ") + title);
}
