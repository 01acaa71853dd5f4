#pragma once

#include "Services/PendingSaves.h"

#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

class SyncService;

// Hands a saved file to the upload queue (SyncService::enqueueCapture) on the shared pool: a save
// never waits for the queue's file. A quit waits for it, within a bound (finishAtQuit): the process
// ends right after, and a file the queue never heard of is uploaded by no later sweep when it lies
// outside the save folder (a capture its folder could not take, say).
class SyncHandOff {
public:
    SyncHandOff() = delete;

    struct File {
        QUrl fileURL;
        // The image format's raw value ("png", "jpeg").
        QString format;
        QSize size;
        QString captureMode;
    };

    // `queued` runs on the pool's thread once the queue has taken the file, never after a failure,
    // which goes to the log under `logTag`. A sync engine gone before the pool gets to it takes
    // nothing. Reads true once the hand-off has ended. At a quit the caller lists it as the quit's
    // work (a PendingSaves::Job) from here, so that a display that goes during any wait of the quit
    // waits for it too.
    static PendingSaves::Finished start(QPointer<SyncService> sync, const File& file, const QString& logTag,
                                        std::function<void()> queued = {});
    // Once nobody can answer: waits for the hand-off until the deadline and logs it when it did not
    // end; false then.
    static bool finishAtQuit(const PendingSaves::Finished& handOff, const QString& logTag,
                             QDeadlineTimer deadline);
};
