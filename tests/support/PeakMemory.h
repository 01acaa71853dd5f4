#pragma once

// The process's peak resident memory (VmHWM), for tests that bound what an operation may cost.
#include <QFile>
#include <QRegularExpression>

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
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    static const QRegularExpression peak(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
    const auto match = peak.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() * 1024 : -1;
}

} // namespace PeakMemory
