#pragma once

#include <QObject>

class AppSettings;
class FileService;
class SyncService;

// The one library window of the process. Main thread only.
class LibraryWindowController : public QObject {
    Q_OBJECT
public:
    static LibraryWindowController& shared();

    // Reuses the library window or builds it, and brings it to the front.
    void show(AppSettings& settings, FileService& fileService, SyncService& syncService);

private:
    LibraryWindowController() = default;
};
