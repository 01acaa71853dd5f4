#include "Services/SyncHandOff.h"

#include "Services/DiagnosticLog.h"
#include "Services/SyncService.h"
#include "Utilities/QuitPhase.h"

#include <QFileInfo>
#include <QThreadPool>

#include <QCoro/QCoroTask>

#include <algorithm>

namespace {

// Hand-offs begun at a quit, for the display's loss: its end may come in the middle of any wait.
QList<PendingSaves::Finished> s_atQuit;

} // namespace

PendingSaves::Finished SyncHandOff::start(QPointer<SyncService> sync, const File& file, const QString& logTag,
                                          std::function<void()> queued)
{
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    QThreadPool::globalInstance()->start([sync, file, logTag, queued = std::move(queued), finished] {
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
        if (sync) {
            QCoro::waitFor(handOff());
            if (!failed && queued) {
                queued();
            }
        }
        finished->store(true);
    });
    if (QuitPhase::nobodyCanAnswer()) {
        s_atQuit.append(finished);
    }
    return finished;
}

bool SyncHandOff::finishAtQuit(const PendingSaves::Finished& handOff, const QString& logTag,
                               std::chrono::milliseconds bound)
{
    if (PendingSaves::waitUntil([&] { return handOff->load(); }, QDeadlineTimer(bound))) {
        return true;
    }
    DiagnosticLog::shared().log(DiagnosticLog::Level::warn,
                                logTag + QStringLiteral(" quitting: the upload queue did not take the file "
                                                        "within %1 ms")
                                             .arg(bound.count()));
    return false;
}

void SyncHandOff::finishAllAtDisplayLoss(QDeadlineTimer deadline)
{
    const auto ended = [] {
        return std::all_of(s_atQuit.begin(), s_atQuit.end(),
                           [](const auto& handOff) { return handOff->load(); });
    };
    if (!PendingSaves::waitUntil(ended, deadline)) {
        DiagnosticLog::shared().log(
            DiagnosticLog::Level::warn,
            QStringLiteral("quit: a saved file's hand-off to the upload queue did not "
                           "end in time"));
    }
}
