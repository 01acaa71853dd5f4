#pragma once

// What the process's diagnostic log recorded, for tests of what a service reports.
#include "Services/DiagnosticLog.h"

#include <QCoreApplication>
#include <QStringList>

namespace LoggedMessages {

// The messages that contain the text, oldest first, once the log calls queued so far have run.
inline QStringList containing(const QString& text)
{
    QCoreApplication::processEvents();
    QStringList lines;
    for (const DiagnosticLog::Entry& entry : DiagnosticLog::shared().snapshot()) {
        if (entry.msg.contains(text)) {
            lines << entry.msg;
        }
    }
    return lines;
}

} // namespace LoggedMessages
