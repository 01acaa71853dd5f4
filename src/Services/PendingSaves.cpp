#include "Services/PendingSaves.h"

#include "Services/DiagnosticLog.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

int PendingSaves::s_count = 0;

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
    while (s_count > 0 && elapsed.elapsed() < bound.count()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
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
