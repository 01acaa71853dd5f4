#pragma once

#include "Platform/FileWriteLock.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <chrono>
#include <functional>

class AppSettings;

// Temporary files that a killed process left, or a quit that gave up on a slow disk: a screenshot,
// backup copy, settings or state file cut off while being written. A start looks at them in the
// folders the app writes to once they are a minute old, so that a write of this run is never
// touched. A screenshot's or backup copy's file that holds the whole image (the save was cut
// short after its last byte, before its rename) is put back under the name it was meant for, the
// next free one when that is taken, never replacing a file, and the log names it; one that can't
// be read to its end is left for the next start. Every other one (a cut image, a settings or state
// file) is removed. Any other file stays.
namespace LeftoverFiles {

// The save and backup folders of the settings, the default screenshots folder (where a save at a
// quit goes when its own folder fails), the app's data folder (where it goes when that fails too)
// and its settings folder.
QStringList foldersOf(const AppSettings& settings);

struct Cleanup {
    // Where the images put back are now.
    QStringList restored;
    // How many temporary files went.
    int removed = 0;
    // Of `alreadySaved`, those dealt with: removed, gone from a folder that is there, or not a
    // temporary file of ours.
    QStringList settled;
};
// Puts back or removes what was left before `before` in the folders.
//
// `alreadySaved`: paths of temporary files whose image was written again elsewhere (a quit that
// gave up on a hung write and saved the capture in another folder, say). Those are never put back,
// so the image does not come back twice: each is removed even when whole, wherever it is, and the
// log names it; like the rest, only once a minute old. One whose folder is missing (a share not
// mounted) is left for a later start. Paths are compared once symbolic links in their folders are
// resolved.
Cleanup remove(const QStringList& folders, const QDateTime& before, const QSet<QString>& alreadySaved = {});
// The start-up clean-up: puts back or removes what was left a minute ago or earlier, off the main
// thread (a save folder may be large or on a slow drive); returns at once. The record of captures
// saved elsewhere (SavedElsewhere) forgets what it settled of `alreadySaved`.
void removeInBackground(const QStringList& folders, const QSet<QString>& alreadySaved = {});

// Recordings a crash or a kill cut off: "NAME.tmp.mp4" or "NAME.tmp.mov" in a recordings folder,
// named as the app names recordings, whose last fragment may be incomplete. What they hold up to
// their last complete fragment is the user's movie: it is cut there and moved to "NAME.mp4"
// (numbered when taken); one with other names (hard links) is copied out instead, so they keep
// what they hold. One without a single frame goes. A file that a live process still holds locked,
// or whose lock can't be told, is not touched; nor is anything that is not the app's fragmented
// movie, which stays for the user, named in the log. A copy is written under a hidden name
// (".NAME.tmp.mp4.RAND.part") and renamed once whole; one that a kill cut off goes at the next
// start.
struct RecordingSalvage {
    // Final paths of the movies recovered.
    QStringList recovered;
    // Temporary files removed because they held no frame.
    QStringList removed;
    // Temporary files left as they were.
    QStringList leftAlone;
};

// Full images that a download wrote into the cache's downloads folder, left when a crash or a kill
// cut the run short (SyncService names them): those written before `before` go; any other file in
// the folder stays. Returns how many went.
int removeDownloads(const QString& folder, const QDateTime& before);
// The start-up clean-up of the downloads folder: what was written a minute ago or earlier, off the
// main thread; returns at once.
void removeDownloadsInBackground(const QString& folder);

// The recordings folder of the settings, and the default one a movie may have been moved to.
QStringList recordingFoldersOf(const AppSettings& settings);
// Whether a live process is still writing the file.
using LockProbe = std::function<FileWriteLock::Probe(const QString& path, QString* error)>;
// Salvages what was last written before `before`. Blocks while it reads and probes.
RecordingSalvage salvageRecordings(const QStringList& folders, const QDateTime& before,
                                   const LockProbe& probe = &FileWriteLock::probe);
// The start-up salvage of what an earlier run left a minute ago or earlier, on a thread of its
// own; returns at once.
void salvageRecordingsInBackground(const QStringList& folders);
// The quit's end of it: a copy under way stops within a piece (a megabyte) and is removed, and
// what is left waits for the next start. Returns whether the salvage ended within the patience.
bool stopSalvage(std::chrono::milliseconds patience);
// Waits until the start-up salvage is done.
bool waitForSalvage();

} // namespace LeftoverFiles
