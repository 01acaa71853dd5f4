#pragma once

#include <QDateTime>
#include <QStringList>

class AppSettings;

// Temporary files that a killed process left: a screenshot, backup copy, settings or state file
// cut off while being written. A start removes them from the folders the app writes to once they
// are a minute old, so that a write of this run is never touched. Any other file stays.
namespace LeftoverFiles {

// The save and backup folders of the settings, the app's data folder and its settings folder.
QStringList foldersOf(const AppSettings& settings);
// Removes what was left before `before` in the folders; returns how many files went.
int remove(const QStringList& folders, const QDateTime& before);
// The start-up clean-up: removes what was left a minute ago or earlier, off the main thread (a
// save folder may be large or on a slow drive); returns at once.
void removeInBackground(const QStringList& folders);

} // namespace LeftoverFiles
