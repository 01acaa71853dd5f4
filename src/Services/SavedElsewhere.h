#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Captures and markup that a quit saved away from where the user looks for them (the default
// screenshots folder in place of the chosen one, the app's data folder): at the quit only the log
// knows, so the next start tells the user where they are. Kept in "saved-elsewhere.json" in the
// app's data folder until that start takes them; the hidden files a hung write left of the same
// images stay in it until a start has dealt with them, however many starts that takes, so that none
// is ever put back as a second copy.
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
    // What earlier runs added and no start has taken yet; the next take() returns none of them. Their
    // abandoned parts stay in the record until forgotten. Main thread, at start.
    static QList<Entry> take();
    // Every abandoned part in the record: of the entries taken, and of those still to be taken.
    static QStringList abandonedParts();
    // Takes the parts out of the record, once they are removed or found gone; the record goes with
    // the last thing it holds. Any thread; blocks while it writes.
    static void forget(const QStringList& parts);

    static QString path();
};
