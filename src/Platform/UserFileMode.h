#pragma once

#include <QString>

#include <sys/types.h>
#include <system_error>

class QFileDevice;
class QSaveFile;

// The permissions of the files and folders the app creates: those the user's own file mode mask
// gives them (0644 and 0755 under the usual 022). The process's mask is no guide while the app
// runs: the sound server's client library narrows it to 077 for a moment while it makes files of
// its own (seen around a recording's start and the shutter sound), whichever thread it runs on,
// and a movie or screenshot created in that moment would come out readable by its owner alone.
// So the mask is read once at start and what we create gets its mode explicitly. What is meant
// to be private (the identifiers folder and its files) sets its own.
namespace UserFileMode {

// Reads the process's mask as the user's. Reading it means setting it, for an instant: called
// first thing in main, while the process has a single thread, no file can be created meanwhile.
// Tests call it again after setting the mask they mean to stand for the user's.
void readUserMask();

// The mask read at start; a process whose main did not read it reads it at the first call.
mode_t userMask();
// 0666 and 0777 without the mask's bits.
mode_t fileMode();
mode_t folderMode();

// Gives a file this process has just created the user's mode. A file system without Unix
// permissions (a FAT stick) refuses, and its files keep the mode the mount gives them: that is no
// reason to fail a save.
void apply(int descriptor);
void apply(QFileDevice& file);
// The same for a QSaveFile just opened, when it makes a new file: one it replaces keeps its own
// permissions, which QSaveFile carries over.
void applyIfNew(QSaveFile& file);

// Makes the folder and any missing above it, as QDir::mkpath does, each with the user's folder
// mode. True when the path is a folder at the end (one that was there stays as it is); otherwise
// `error` says why not.
bool makeFolders(const QString& path, std::error_code* error = nullptr);

} // namespace UserFileMode
