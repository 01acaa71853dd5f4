#pragma once

#include <QString>

// The process-wide diagnostic log. Callable from any thread; never throws.
class DiagnosticLog {
public:
    static void debug(const QString& message);
    static void info(const QString& message);
    static void warn(const QString& message);
    static void error(const QString& message);
};
