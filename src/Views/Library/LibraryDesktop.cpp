/*
 * Builds the LibraryDesktop the running app uses, binding each hook to the real platform: the
 * desktop opener, the file manager reveal, the application beep, the shared markup editor, a save
 * dialog and the app delegate's sign-in flow. None of the lambdas captures anything from this
 * function, so the returned value can be copied into views and cells freely.
 */
#include "Views/Library/LibraryDesktop.h"

#include "App/AppDelegate.h"
#include "Onboarding/LoginFirstStep.h"
#include "Platform/DesktopOpener.h"
#include "Platform/FileManagerReveal.h"
#include "Services/DiagnosticLog.h"
#include "Views/Markup/MarkupEditorController.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

LibraryDesktop LibraryDesktop::system()
{
    LibraryDesktop desktop;
    desktop.open = [](const QUrl& url) {
        // The failure handler keeps its own copy of the URL, so the warning can still name it when
        // the failure is reported after open has returned.
        DesktopOpener::open(url, [url](const QString& reason) {
            DiagnosticLog::warn(QStringLiteral("[Library] Open failed url=%1 reason=%2")
                                    .arg(url.toDisplayString(QUrl::PreferLocalFile), reason));
        });
    };
    desktop.reveal = [](const QUrl& fileURL) { FileManagerReveal::reveal(fileURL); };
    desktop.beep = [] { QApplication::beep(); };
    desktop.showEditor = [](const QImage& image, const std::optional<QUrl>& fileURL, AppSettings& settings,
                            FileService& files, CloudMappingStore* store,
                            const std::optional<QString>& cloudId) {
        MarkupEditorController::shared().show(image, fileURL, settings, files, store, cloudId);
    };
    desktop.chooseSaveFile = [](QWidget* parent, const QString& proposedName) -> std::optional<QString> {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // When the platform reports no download location, or one that does not exist yet, the save
        // dialog starts in the home folder instead.
        if (folder.isEmpty() || !QDir(folder).exists()) {
            folder = QDir::homePath();
        }
        // The dialog asks before replacing an existing file.
        const QString chosen = QFileDialog::getSaveFileName(parent, QStringLiteral("Download"),
                                                            QDir(folder).filePath(proposedName));
        // The dialog returns an empty path when the user cancels, which becomes no value here.
        if (chosen.isEmpty()) {
            return std::nullopt;
        }
        return chosen;
    };
    desktop.signIn = [] {
        if (AppDelegate* delegate = AppDelegate::shared) {
            delegate->presentLoginFirstFlow(LoginFirstStep::signIn);
        }
    };
    return desktop;
}
