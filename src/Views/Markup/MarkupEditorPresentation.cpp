/*
 * Builds the real, dialog-backed callbacks for the markup editor's presentation struct. standard()
 * fills each function member with a helper from the anonymous namespace. These show a message box,
 * a Qt save dialog or a popup share menu, pass a file to the desktop opener or the file-manager
 * reveal, write to the clipboard, or read the current editor panel's size. The alert, save dialog
 * and share menu are parented to the application's active window and run through exec(), so each
 * call blocks until the user answers. title() supplies the labels the share menu shows.
 */
#include "Views/Markup/MarkupEditorPresentation.h"

#include "Platform/DesktopOpener.h"
#include "Platform/FileManagerReveal.h"
#include "Platform/UserFileMode.h"
#include "Services/DiagnosticLog.h"
#include "Services/MarkupService.h"
#include "Views/Markup/MarkupEditorController.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

namespace {

const QString kPngFilter = QStringLiteral("PNG image (*.png)");
const QString kJpegFilter = QStringLiteral("JPEG image (*.jpeg *.jpg)");

// Returns the index of the clicked button in the order the buttons were added, which is the order
// of alert.buttons, or 0 for the fallback OK when none were given. If the box closes with no
// button clicked, indexOf finds no null entry and the result is -1.
int standardRunAlert(const MarkupEditorPresentation::Alert& alert)
{
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(alert.style == MarkupEditorPresentation::Alert::Style::warning ? QMessageBox::Warning
                                                                               : QMessageBox::Information);
    // The message serves as both the window title and the main text.
    box.setWindowTitle(alert.message);
    box.setText(alert.message);
    box.setInformativeText(alert.informativeText);
    QList<QAbstractButton*> buttons;
    if (alert.buttons.isEmpty()) {
        buttons << box.addButton(QMessageBox::Ok);
    }
    // One role for all keeps them in the given order whatever the desktop's usual button order.
    for (const QString& title : alert.buttons) {
        buttons << box.addButton(title, QMessageBox::ActionRole);
    }
    // buttons is never empty here, because either the fallback OK or at least one titled button
    // was added, so first() is the default.
    box.setDefaultButton(qobject_cast<QPushButton*>(buttons.first()));
    // Escape is bound to the button titled exactly "Cancel" when there is one: for buttons
    // {"Save", "Cancel"}, Escape ends the box with index 1. Otherwise only a lone button,
    // including the fallback OK, gets Escape.
    const qsizetype cancel = alert.buttons.indexOf(QStringLiteral("Cancel"));
    if (cancel >= 0) {
        box.setEscapeButton(buttons.at(cancel));
    } else if (buttons.size() == 1) {
        box.setEscapeButton(buttons.first());
    }
    box.exec();
    return int(buttons.indexOf(box.clickedButton()));
}

std::optional<QString> standardChooseSavePath(const QString& folder, const QString& fileName)
{
    // The panel opens in the save folder even before the first capture has made it.
    UserFileMode::makeFolders(folder);
    QFileDialog dialog(QApplication::activeWindow(), QStringLiteral("Save As"), folder);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters({kPngFilter, kJpegFilter});
    // The starting filter follows the proposed name: "shot.jpg" selects the JPEG filter and the
    // "jpeg" suffix, while any name MarkupService does not report as JPEG starts as PNG.
    const bool jpeg = MarkupService::formatForPath(fileName) == ImageFormat::jpeg;
    dialog.selectNameFilter(jpeg ? kJpegFilter : kPngFilter);
    // A name typed without an extension gets the chosen type's.
    dialog.setDefaultSuffix(jpeg ? QStringLiteral("jpeg") : QStringLiteral("png"));
    // Changing the filter changes the suffix added to a bare name, so "notes" under the JPEG
    // filter is saved as "notes.jpeg". The connection's context is the dialog itself, so the
    // connection ends with the dialog.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
        dialog.setDefaultSuffix(filter == kJpegFilter ? QStringLiteral("jpeg") : QStringLiteral("png"));
    });
    dialog.selectFile(fileName);
    // Cancelling, or accepting with no file selected, gives nullopt; otherwise the result is the
    // first selected path.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().first();
}

// Each menu action carries its target's enum value as int data, which is turned back into a
// ShareTarget when chosen. With no active window no menu is shown.
std::optional<MarkupEditorPresentation::ShareTarget> standardChooseShareTarget()
{
    using Target = MarkupEditorPresentation::ShareTarget;
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        return std::nullopt;
    }
    QMenu menu(window);
    const QList<Target> targets = {Target::openWithDefaultApplication, Target::showInFileManager,
                                   Target::copy};
    for (const Target target : targets) {
        menu.addAction(MarkupEditorPresentation::title(target))->setData(int(target));
    }
    // Under the pointer, where the user just asked to share; else at the window's corner.
    QPoint at = QCursor::pos();
    // If the pointer is outside the window's frame, for example on another screen, the menu opens
    // at the window's top-left corner instead.
    if (!window->frameGeometry().contains(at)) {
        at = window->mapToGlobal(QPoint(0, 0));
    }
    const QAction* chosen = menu.exec(at);
    if (!chosen) {
        return std::nullopt;
    }
    return Target(chosen->data().toInt());
}

// The clipboard takes ownership of the new QMimeData, so it is not deleted here.
void standardCopyFile(const QUrl& fileURL, const QImage& image)
{
    // Pasted into a document it is the picture; pasted into a file manager, the file.
    auto* data = new QMimeData;
    data->setImageData(image);
    data->setUrls({fileURL});
    // This entry is what GNOME-style file managers read to paste a file: the word "copy", a
    // newline, then the encoded file URL.
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArrayLiteral("copy\n") + fileURL.toEncoded());
    QGuiApplication::clipboard()->setMimeData(data);
}

std::optional<QSizeF> standardEditorPanelSize()
{
    // Gives the current editor panel's contents rectangle, which excludes its margins, or nullopt
    // when no panel is open.
    const QWidget* panel = MarkupEditorController::shared().currentEditorPanel();
    if (!panel) {
        return std::nullopt;
    }
    return QSizeF(panel->contentsRect().size());
}

} // namespace

MarkupEditorPresentation MarkupEditorPresentation::standard()
{
    MarkupEditorPresentation presentation;
    presentation.runAlert = standardRunAlert;
    presentation.chooseSavePath = standardChooseSavePath;
    presentation.chooseShareTarget = standardChooseShareTarget;
    // A failure to open the file is only written to the diagnostic log; the user is shown nothing.
    presentation.openWithDefaultApplication = [](const QUrl& fileURL) {
        DesktopOpener::open(fileURL, [](const QString& reason) {
            DiagnosticLog::warn(QStringLiteral("[MarkupEditor] share: couldn't open the image: ") + reason);
        });
    };
    presentation.showInFileManager = [](const QUrl& fileURL) { FileManagerReveal::reveal(fileURL); };
    presentation.copyFile = standardCopyFile;
    presentation.editorPanelSize = standardEditorPanelSize;
    return presentation;
}

QString MarkupEditorPresentation::title(ShareTarget target)
{
    switch (target) {
    case ShareTarget::openWithDefaultApplication:
        return QStringLiteral("Open With Default Application");
    case ShareTarget::showInFileManager:
        return QStringLiteral("Show in File Manager");
    case ShareTarget::copy:
        return QStringLiteral("Copy");
    }
    // Reached only for a value outside the enum, which can arise from the int cast in the share
    // menu, and gives an empty title.
    return {};
}
