/*
 * Runs the upload-queue hand-off of a saved file on the global thread pool, and lets a quit wait
 * for it up to a deadline. start returns a shared flag that the pool job sets when it ends, on
 * every path. finishAtQuit polls that flag.
 */
#include "Services/SyncHandOff.h"

#include "Services/DiagnosticLog.h"
#include "Services/SyncService.h"

#include <QFileInfo>
#include <QThreadPool>

#include <QCoro/QCoroTask>

PendingSaves::Finished SyncHandOff::start(QPointer<SyncService> sync, const File& file, const QString& logTag,
                                          std::function<void()> queued)
{
    // Shared between the caller and the pool job, so it stays valid whichever of the two lets go
    // first.
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    QThreadPool::globalInstance()->start([sync, file, logTag, queued = std::move(queued), finished] {
        // QCoro's waitFor never returns when the task throws, which would hold this pool thread for
        // good: the hand-off catches everything itself and ends quietly.
        bool failed = false;
        // Captures by reference: waitFor below blocks until the task ends, so failed and the
        // captured locals outlive the task.
        auto handOff = [&]() -> QCoro::Task<> {
            try {
                auto queueing = sync->enqueueCapture(
                    file.fileURL, QFileInfo(file.fileURL.toLocalFile()).fileName(), file.format,
                    file.size.width(), file.size.height(), file.captureMode);
                co_await std::move(queueing);
            } catch (const std::exception& error) {
                DiagnosticLog::warn(logTag + QStringLiteral(" hand-off to sync failed: ") +
                                    QString::fromUtf8(error.what()));
                failed = true;
            } catch (...) {
                DiagnosticLog::warn(logTag + QStringLiteral(" hand-off to sync failed"));
                failed = true;
            }
        };
        // If the sync engine is already destroyed, the hand-off is skipped, but the flag is still
        // set.
        if (sync) {
            QCoro::waitFor(handOff());
            if (!failed && queued) {
                queued();
            }
        }
        finished->store(true);
    });
    return finished;
}

bool SyncHandOff::finishAtQuit(const PendingSaves::Finished& handOff, const QString& logTag,
                               QDeadlineTimer deadline)
{
    // Returns false when the deadline passes before the flag turns true. The hand-off itself keeps
    // running.
    if (PendingSaves::waitUntil([&] { return handOff->load(); }, deadline)) {
        return true;
    }
    DiagnosticLog::shared().log(
        DiagnosticLog::Level::warn,
        logTag + QStringLiteral(" quitting: the upload queue did not take the file in time"));
    return false;
}
