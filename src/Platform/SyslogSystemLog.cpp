#include "Platform/SyslogSystemLog.h"

#include <syslog.h>

SyslogSystemLog::SyslogSystemLog() {
    // openlog keeps the pointer: the ident must outlive every later syslog call.
    static const char ident[] = "quillshot";
    ::openlog(ident, LOG_PID | LOG_NDELAY, LOG_USER);
}

void SyslogSystemLog::write(Priority priority, const QString& category, const QString& text) {
    int level = LOG_INFO;
    switch (priority) {
    case Priority::debug:
        level = LOG_DEBUG;
        break;
    case Priority::info:
        level = LOG_INFO;
        break;
    case Priority::error:
        level = LOG_ERR;
        break;
    }
    const QByteArray line = (category + QStringLiteral(": ") + text).toUtf8();
    // The text is data, never a format.
    ::syslog(level, "%s", line.constData());
}
