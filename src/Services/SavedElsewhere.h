#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Captures and markup that a quit saved away from where the user looks for them (the default
// screenshots folder in place of the chosen one, the app's data folder): at the quit only the log
// knows, so the next start tells the user where they are. Kept in "saved-elsewhere.json" in the
// app's data folder until that start takes them.
class SavedElsewhere {
public:
    SavedElsewhere() = delete;

    struct Entry {
        // Where the file is.
        QString path;
        // Where it was to go.
        QString intendedFolder;
        // Hidden files a disk that stopped answering was left with: the same image, which the start
        // removes rather than puts back, even when whole.
        QStringList abandonedParts;
    };

    // Adds one, written at once on a thread of its own and waited for at most the bound: a record
    // on a disk that stopped answering must not hold the quit. Main thread.
    static void add(const Entry& entry, std::chrono::milliseconds bound);
    // What earlier runs added; the record is gone afterwards. Main thread, at start.
    static QList<Entry> take();

    static QString path();
};
