#pragma once

#include <QString>

#include <memory>

// The system log (syslog on Linux). The diagnostic log writes every recorded line here too.
class SystemLog {
public:
    enum class Priority { debug, info, error };

    virtual ~SystemLog() = default;
    // category goes at the start of the message; never blocks for long and never fails loudly.
    virtual void write(Priority priority, const QString& category, const QString& text) = 0;

    // The process's system log, for components that write there directly. Tests replace it;
    // returns the previous one.
    static SystemLog& standard();
    static std::unique_ptr<SystemLog> setStandard(std::unique_ptr<SystemLog> log);
};
