#pragma once

#include <QString>

#include <functional>

// How platform code reports a warning without depending on the application's log: the
// application points the sink at its diagnostic log at start-up; until then warnings go to Qt's
// message handler.
namespace PlatformLog {
using Sink = std::function<void(const QString& message)>;
void warn(const QString& message);
// Returns the previous sink; an empty sink restores the default.
Sink setSink(Sink sink);
} // namespace PlatformLog
