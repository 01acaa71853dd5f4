#include "Services/PendingSaves.h"

#include "Services/DiagnosticLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <memory>
#include <thread>

int PendingSaves::s_count = 0;
std::atomic<int> PendingSaves::s_writes{0};

PendingSaves::Hold::Hold()
{
    ++s_count;
}

PendingSaves::Hold::~Hold()
{
    --s_count;
}

int PendingSaves::count()
{
    return s_count;
}

bool PendingSaves::writeWithin(std::function<void()> write, std::chrono::milliseconds bound)
{
    const auto finished = std::make_shared<QSemaphore>();
    // Counted before the thread exists and until just before it says it has finished, so that
    // whoever sees the wait end in time also sees the count back down.
    ++s_writes;
    std::thread([write = std::move(write), finished] {
        try {
            write();
        } catch (...) {
            // Nothing may leave the thread unhandled; the write reports its own failures.
        }
        --s_writes;
        finished->release();
    }).detach();
    if (QCoreApplication::instance() == nullptr ||
        QThread::currentThread() != QCoreApplication::instance()->thread()) {
        return finished->tryAcquire(1, int(bound.count()));
    }
    // The rest of the quit goes on meanwhile: a recording's finish steps through this thread, and
    // must not wait for a disk that stopped answering.
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick;
    tick.start(10);
    while (!finished->tryAcquire(1)) {
        if (elapsed.elapsed() >= bound.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

bool PendingSaves::writesUnderWay()
{
    return s_writes.load() > 0;
}

bool PendingSaves::finishAtQuit(std::chrono::milliseconds bound)
{
    if (s_count == 0) {
        return true;
    }
    QElapsedTimer elapsed;
    elapsed.start();
    // Wakes the wait even when nothing else happens.
    QTimer tick;
    tick.start(20);
    // Without the user's input: nobody is answering, and a key or click now would begin work
    // that opens windows after the app has gone.
    while (s_count > 0 && elapsed.elapsed() < bound.count()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    if (s_count == 0) {
        return true;
    }
    DiagnosticLog::shared().log(DiagnosticLog::Level::error,
                                QStringLiteral("quit: %1 capture(s) still unsaved %2 ms after the quit")
                                    .arg(s_count)
                                    .arg(bound.count()));
    return false;
}
