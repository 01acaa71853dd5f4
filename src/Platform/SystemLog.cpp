#include "Platform/SystemLog.h"

#include "Platform/SyslogSystemLog.h"

#include <QMutex>

namespace {

std::unique_ptr<SystemLog>& slot()
{
    // Never destroyed: lines may still be written while statics are torn down.
    static auto* log = new std::unique_ptr<SystemLog>();
    return *log;
}

QMutex& slotLock()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

SystemLog& SystemLog::standard()
{
    QMutexLocker locker(&slotLock());
    auto& log = slot();
    if (!log) {
        log = std::make_unique<SyslogSystemLog>();
    }
    return *log;
}

std::unique_ptr<SystemLog> SystemLog::setStandard(std::unique_ptr<SystemLog> log)
{
    QMutexLocker locker(&slotLock());
    std::swap(slot(), log);
    return log;
}
