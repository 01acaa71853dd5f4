#pragma once

#include "Platform/SystemLog.h"

// syslog(3) with the ident "quillshot" and the user facility.
class SyslogSystemLog final : public SystemLog {
public:
    SyslogSystemLog();
    void write(Priority priority, const QString& category, const QString& text) override;
};
