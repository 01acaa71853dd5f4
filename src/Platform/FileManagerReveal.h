#pragma once

#include <QUrl>

// Shows a file selected in the desktop's file manager (the freedesktop FileManager1 interface);
// where no file manager answers on the session bus, opens the folder holding it instead.
// Returns at once.
namespace FileManagerReveal {

void reveal(const QUrl& fileURL);

} // namespace FileManagerReveal
