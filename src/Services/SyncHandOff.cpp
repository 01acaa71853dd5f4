#include "Services/SyncHandOff.h"

#include "Services/DiagnosticLog.h"
#include "Services/PendingSaves.h"
#include "Services/SyncService.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroTask>

QFuture<void> SyncHandOff::start(QPointer<SyncService> sync, const File& file, const QString& logTag,
                                 std::function<void()> queued)
{
    return QtConcurrent::run(QThreadPool::globalInstance(), [sync, file, logTag, queued = std::move(queued)] {
        if (!sync) {
            return;
        }
        // QCoro's waitFor never returns when the task throws, which would hold this pool thread for
        // good: the hand-off catches everything itself and ends quietly.
        bool failed = false;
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
        QCoro::waitFor(handOff());
        if (!failed && queued) {
            queued();
        }
    });
}

bool SyncHandOff::finishAtQuit(const QFuture<void>& handOff, const QString& logTag,
                               std::chrono::milliseconds bound)
{
    if (PendingSaves::waitUntil([&] { return handOff.isFinished(); }, QDeadlineTimer(bound))) {
        return true;
    }
    DiagnosticLog::shared().log(DiagnosticLog::Level::warn,
                                logTag + QStringLiteral(" quitting: the upload queue did not take the file "
                                                        "within %1 ms")
                                             .arg(bound.count()));
    return false;
}
