#pragma once

// The process's peak resident memory (VmHWM), for tests that bound what an operation may cost.
#include "support/ProcessStatus.h"

#include <QFile>

namespace PeakMemory {

// Starts a new peak at the memory in use now; false where the kernel does not allow it.
inline bool reset()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// The peak since the last reset, in bytes; -1 when unreadable.
inline qint64 bytes()
{
    return ProcessStatus::bytes("VmHWM");
}

} // namespace PeakMemory
