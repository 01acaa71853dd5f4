#pragma once

#include "Models/LibraryItem.h"
#include "Views/Library/LibraryDesktop.h"

#include <QCoro/QCoroTask>

class AppSettings;
class FileService;
class QMenu;

// What a local tile does: open its file, edit it in the markup editor, show it in the file
// manager. A small value made for one gesture; its actions may outlive the tile.
class LibraryCell {
public:
    LibraryCell(LibraryItem item, AppSettings& settings, FileService& fileService, LibraryDesktop desktop);

    const LibraryItem& item() const { return m_item; }

    // With the file's default application; the outcome is not awaited.
    void open() const;
    // Reads the file off the main thread and opens the editor on it, with the file's cloud id
    // when it was uploaded; beeps when the file is no readable image.
    QCoro::Task<> edit() const;
    void showInFileManager() const;

    // "Open", "Edit in Quillshot…", "Show in file manager".
    void addActions(QMenu& menu) const;

private:
    static QCoro::Task<> editing(LibraryCell cell);

    LibraryItem m_item;
    AppSettings& m_settings;
    FileService& m_fileService;
    LibraryDesktop m_desktop;
};
