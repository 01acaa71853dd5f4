#include "Views/LibraryWindowController.h"

LibraryWindowController& LibraryWindowController::shared()
{
    static LibraryWindowController* instance = new LibraryWindowController;
    return *instance;
}

void LibraryWindowController::show(AppSettings&, FileService&, SyncService&) {}
