#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QFile;

// The files the app keeps and writes: its state files (settings, upload queue, cloud map), its
// screenshots and their backup copies.
//
// A state file is read only when it is a regular file, opened without blocking, so a named pipe
// or a device left at its path can never stall start-up. Whatever is written reaches the disk
// before it takes its final name, and the folder after the rename, so a power loss leaves the old
// file or the new one, never an empty file under the final name. While being written a file has a
// hidden temporary name beside its final one; a start removes those a killed process left.
namespace DurableFile {

struct Contents {
    enum class Status { read, missing, notRegular, unreadable };
    Status status = Status::missing;
    QByteArray bytes;
    // Why the file could not be read (notRegular, unreadable), in words.
    QString reason;
};
Contents read(const QString& path);

// Replaces or creates the file with the bytes: written as ".NAME.UUID.tmp" beside it, flushed,
// renamed over it, then the folder flushed in the background. A replaced file's permissions carry
// over; a new file has the user's (UserFileMode). Returns the system's reason on failure, when the
// file at the path is unchanged.
std::optional<QString> replace(const QString& path, const QByteArray& bytes);

// Opens a new hidden file beside finalPath, ".NAME.RAND.part", for writing, with the user's
// permissions (UserFileMode). NAME is the final name, or when the whole would make the hidden name
// too long for 255 bytes whatever RAND, the final name with its base cut at a whole character.
bool openTemporaryBeside(const QString& finalPath, QFile& file);
// Flushes the file's data to the disk and closes it; false when either failed.
bool syncAndClose(QFile& file);
// Writes the bytes to the open file a step of at most `step` bytes at a time, each step flushed to
// the disk before the next, and calls `stepDone` after each: a slow disk keeps showing progress,
// and only one that stops answering leaves a step unfinished. `stepDone` returns whether to go on.
// False when a write or a flush failed (writeFailureReason tells why) or `stepDone` stopped it; the
// file stays open.
bool writeInSteps(QFile& file, const QByteArray& bytes, qsizetype step,
                  const std::function<bool()>& stepDone);
// Why writing to the open file failed, in the system's words ("No space left on device"); empty
// when the file itself took every byte it was given (an encoder that gave up, say). A disk that
// took only part of a write leaves no reason behind: the file then holds none, or "Unknown error".
// So the rest is written once more, and the system refuses that with its reason. For a file about
// to be removed.
QString writeFailureReason(QFile& file);
// Flushes the folder's entries (a rename into it) to the disk.
bool syncFolder(const QString& folder);
// The same on the shared thread pool, for a caller that must not wait for it: the new name is
// there for everyone at once and on the disk a few milliseconds later.
void syncFolderInBackground(const QString& folder);

// Renames, never replacing what has the new name: `nameTaken` then, with nothing changed.
enum class Rename { done, nameTaken, failed };
Rename renameWithoutReplacing(const QString& from, const QString& to, QString* error = nullptr);

// Renames over what has the new name (a file the user chose to replace): the new file takes the
// permissions of the regular file it replaces, and the folder is flushed in the background.
// Returns the system's reason on failure, with nothing renamed.
std::optional<QString> renameReplacing(const QString& from, const QString& to);

// Renames the path aside as "PATH.corrupt-YYYYMMDD-HHMMSS", numbered when taken. Returns the new
// path, or none with the reason in `error`.
std::optional<QString> setAside(const QString& path, QString* error = nullptr);

// Whether a file name is one of the temporary names above, and so a file of ours.
bool isTemporaryName(const QString& fileName);
// Whether the file is known to be gone: its folder is there and holds no such name. A folder that
// is missing (a share not mounted) or can't be searched tells nothing, and reads false.
bool isGone(const QString& path);
// The name that the image written under a temporary name was to take (".NAME.RAND.part": "NAME");
// empty for any other name. Of a final name too long for the whole to fit in a temporary name (255
// bytes) only the start of its base is there, then its extension ("Long na.png"); a temporary file
// an earlier version named keeps only the first 64 characters.
QString finalNameOf(const QString& temporaryFileName);
// Removes from the folder (not its subfolders) the regular files whose name `isOurs` accepts, last
// changed before `before`; returns how many went.
int removeOldFiles(const QString& folder, const QDateTime& before,
                   const std::function<bool(const QString& fileName)>& isOurs);
// The same for the files with a temporary name.
int removeTemporaryFiles(const QString& folder, const QDateTime& before);

} // namespace DurableFile
