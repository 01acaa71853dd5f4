#pragma once

#include "Models/CloudScreenshot.h"
#include "Views/Library/LibraryDesktop.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <memory>

class AppSettings;
class CloudLibraryModel;
class FileService;
class QMenu;
class QTemporaryFile;

// What a cloud tile does: open the cloud image in the markup editor, or download it to a file
// the user picks. A small value made for one gesture; its actions run on the main thread and may
// outlive the tile and the window.
class CloudLibraryCell {
public:
    CloudLibraryCell(CloudScreenshot item, CloudLibraryModel& model, AppSettings& settings,
                     FileService& fileService, LibraryDesktop desktop, QWidget* dialogParent = nullptr);

    const CloudScreenshot& item() const { return m_item; }

    // Fetches the full image and opens the editor on it with the item's cloud id and no file;
    // beeps when the image cannot be fetched or decoded.
    QCoro::Task<> open() const;
    // Fetches the full image to a temporary file, asks where to save it and copies the bytes as
    // they came, replacing a file there only once the new one is whole. Beeps when the image cannot be
    // fetched or the file cannot be written; a cancelled choice ends quietly.
    QCoro::Task<> download() const;

    // "Open", "Download…".
    void addActions(QMenu& menu) const;

    // The name the save dialog proposes: the last path component of the server's name, without
    // control or format characters (a right-to-left override would show "gnp.exe" as "exe.png")
    // and without leading dots, so it never points outside the chosen folder, hides the file or
    // shows as another name. A name left without a base takes "Screenshot" before its extension,
    // or is "Screenshot" with the item's format when nothing is left at all.
    static QString proposedFileName(const CloudScreenshot& item);

private:
    static QCoro::Task<> opening(CloudLibraryCell cell);
    static QCoro::Task<> downloading(CloudLibraryCell cell);
    // The full image, or a beep and none.
    static QCoro::Task<std::shared_ptr<QTemporaryFile>> fetchImage(const CloudLibraryCell& cell);

    CloudScreenshot m_item;
    QPointer<CloudLibraryModel> m_model;
    AppSettings& m_settings;
    FileService& m_fileService;
    LibraryDesktop m_desktop;
    QPointer<QWidget> m_dialogParent;
};
