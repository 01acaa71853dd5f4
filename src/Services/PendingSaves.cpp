#include "Services/PendingSaves.h"

#include "Services/DiagnosticLog.h"
#include "Utilities/QuitPhase.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>

namespace {

// The holds and jobs alive now, oldest first. They live on the main thread's stack (in coroutine
// frames too), which a rescue runs on top of: each stays valid while it is listed.
QList<PendingSaves::Hold*> s_holds;
QList<PendingSaves::Job*> s_jobs;

// Writes that got no thread of their own and run on the caller's, nested in one another: while one
// runs, a wait in it must not run events, which could start the same work again or meet a display
// that has gone.
thread_local int t_writesInPlace = 0;

} // namespace

std::atomic<int> PendingSaves::s_writes{0};

PendingSaves::Hold::Hold()
{
    s_holds.append(this);
}

PendingSaves::Hold::Hold(std::function<void()> rescue)
    : m_rescue(std::move(rescue))
{
    s_holds.append(this);
}

PendingSaves::Hold::~Hold()
{
    s_holds.removeOne(this);
}

PendingSaves::Job::Job(std::shared_ptr<const std::atomic<bool>> finished, std::function<void()> settle,
                       QDeadlineTimer deadline)
    : m_finished(std::move(finished))
    , m_settle(std::move(settle))
    , m_deadline(deadline)
{
    s_jobs.append(this);
}

PendingSaves::Job::~Job()
{
    s_jobs.removeOne(this);
}

void PendingSaves::Job::settle()
{
    // Taken before it runs, so a rescue that starts inside it finds it settled.
    if (const std::function<void()> settle = std::exchange(m_settle, nullptr)) {
        settle();
    }
}

int PendingSaves::count()
{
    return int(s_holds.size());
}

void PendingSaves::rescueAll()
{
    for (Hold* hold : QList<Hold*>(s_holds)) {
        // A rescue may end holds, its own among them, or make new ones: only those still listed run.
        if (s_holds.contains(hold) && hold->m_rescue) {
            try {
                std::exchange(hold->m_rescue, nullptr)();
            } catch (...) {
                // A save that fails here has said why in the log; the others go on.
            }
        }
    }
}

void PendingSaves::settleAll(QDeadlineTimer deadline)
{
    for (Job* job : QList<Job*>(s_jobs)) {
        if (!s_jobs.contains(job)) {
            continue;
        }
        const auto finished = job->m_finished;
        waitUntil([&] { return finished->load(); }, std::min(deadline, job->m_deadline));
        if (s_jobs.contains(job) && finished->load()) {
            job->settle();
        }
    }
}

PendingSaves::Finished PendingSaves::nothingToDo()
{
    return std::make_shared<std::atomic<bool>>(true);
}

PendingSaves::Finished PendingSaves::startWrite(std::function<void()> write)
{
    const auto finished = std::make_shared<std::atomic<bool>>(false);
    // Shared, so that it is still there when no thread could be made to take it.
    const auto work = std::make_shared<std::function<void()>>(std::move(write));
    const auto run = [work, finished] {
        try {
            (*work)();
        } catch (...) {
            // Nothing may leave the write unhandled; it reports its own failures.
        }
        --s_writes;
        finished->store(true);
    };
    // Counted before the thread exists and until just before it says it has finished, so that
    // whoever sees it finished also sees the count back down.
    ++s_writes;
    try {
        std::thread(run).detach();
    } catch (const std::exception& error) {
        // A process at its limit of threads, or out of memory for another stack, still has this
        // one: the write runs here, within the bounds it keeps between its own steps, rather than
        // the capture going with the quit.
        DiagnosticLog::shared().log(DiagnosticLog::Level::warn,
                                    QStringLiteral("quit: no thread for a write (%1); writing it here")
                                        .arg(QString::fromLocal8Bit(error.what())));
        ++t_writesInPlace;
        run();
        --t_writesInPlace;
    }
    return finished;
}

bool PendingSaves::waitUntil(const std::function<bool()>& done, QDeadlineTimer deadline)
{
    const QCoreApplication* application = QCoreApplication::instance();
    const bool mainThread = application && QThread::currentThread() == application->thread();
    // Wakes the wait even when nothing else happens.
    std::optional<QTimer> tick;
    while (!done() && !deadline.hasExpired()) {
        if (!mainThread || QuitPhase::displayLost() || t_writesInPlace > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (!tick) {
            tick.emplace();
            tick->start(10);
        }
        // Without the user's input: nobody is answering, and a key or click now would begin work
        // that opens windows after the app has gone.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    return done();
}

bool PendingSaves::writesUnderWay()
{
    return s_writes.load() > 0;
}

bool PendingSaves::finishAtQuit(std::chrono::milliseconds bound)
{
    if (s_holds.isEmpty()) {
        return true;
    }
    if (waitUntil([] { return s_holds.isEmpty(); }, QDeadlineTimer(bound))) {
        return true;
    }
    DiagnosticLog::shared().log(DiagnosticLog::Level::error,
                                QStringLiteral("quit: %1 capture(s) still unsaved %2 ms after the quit")
                                    .arg(s_holds.size())
                                    .arg(bound.count()));
    return false;
}
