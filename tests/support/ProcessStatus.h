#pragma once

// The figures of a process's /proc status ("VmRSS", "VmHWM", "RssAnon", "Threads" …) and its
// page-fault count, for the tests and benchmarks that bound or print what an operation costs.
#include <QFile>
#include <QRegularExpression>

namespace ProcessStatus {

// The number the field shows (kB for memory, a count for "Threads"), of this process or of the
// one with the id; -1 when unreadable.
inline qint64 field(const char* name, qint64 pid = 0)
{
    QFile status(pid > 0 ? QStringLiteral("/proc/%1/status").arg(pid) : QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+)").arg(QLatin1String(name)),
                                  QRegularExpression::MultilineOption);
    const auto match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

// A memory field in bytes; -1 when unreadable.
inline qint64 bytes(const char* name, qint64 pid = 0)
{
    const qint64 kilobytes = field(name, pid);
    return kilobytes < 0 ? -1 : kilobytes * 1024;
}

// The minor page faults the process has taken so far (pages it touched for the first time since
// they were mapped), from /proc/…/stat; -1 when unreadable.
inline qint64 minorFaults(qint64 pid = 0)
{
    QFile stat(pid > 0 ? QStringLiteral("/proc/%1/stat").arg(pid) : QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    // The command name may hold spaces and parentheses: the fields are counted from its last ')'.
    // After it come state, ppid, pgrp, session, tty_nr, tpgid, flags, then minflt.
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    if (nameEnd < 0) {
        return -1;
    }
    const QList<QByteArray> fields = text.mid(nameEnd + 2).split(' ');
    bool ok = false;
    const qint64 faults = fields.value(7).toLongLong(&ok);
    return ok ? faults : -1;
}

} // namespace ProcessStatus
