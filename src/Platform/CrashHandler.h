#pragma once

#include <QByteArray>

// Leaves one line in the log file when the process dies of a fatal signal (SIGABRT, SIGILL,
// SIGSEGV, SIGFPE, SIGBUS, SIGPIPE, SIGTRAP) or of an uncaught C++ exception:
//   <UTC time, no fractions> [ERROR] [crash] fatal signal 11 (Segmentation fault)
//     <frame>
//     <frame>
// then lets the signal take its default action. A fault while the frames are read (after a jump to
// an address without code, the unwinder reads there too) still leaves the line, with the frames read
// up to there. The signal path allocates nothing and calls only async-signal-safe functions: every
// buffer, the file path, the signal descriptions and the unwinder are prepared here.
namespace CrashHandler {
// Replaces any earlier handlers of those signals and the terminate handler. Call once, on the
// main thread, before other threads start.
void install(const QByteArray& logFilePath);
// The handled signals, in installation order.
const int* handledSignals(int* count);
} // namespace CrashHandler
