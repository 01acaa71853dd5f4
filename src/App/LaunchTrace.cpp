/*
 * Writes trace lines to standard output, flushing each at once, only while tracing is switched on.
 */
#include "App/LaunchTrace.h"

#include <QtGlobal>

#include <cstdio>

bool LaunchTrace::isEnabled() {
    // Read once per process; later changes to the environment are not seen.
    static const bool enabled = qEnvironmentVariable("QUILLSHOT_LAUNCH_TRACE") == QLatin1String("1");
    return enabled;
}

void LaunchTrace::line(const QString& text) {
    if (!isEnabled()) {
        return;
    }
    std::fprintf(stdout, "quillshot-trace: %s\n", text.toUtf8().constData());
    std::fflush(stdout);
}
