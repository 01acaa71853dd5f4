#pragma once

#include <QString>

// Writes a line with the call stack to the diagnostic log file when the process dies of a fatal
// signal or an uncaught exception. Installed once, first thing at start-up.
class CrashCapture {
public:
    // A second call does nothing, not even work out the path again.
    static void install();
    static bool isInstalled();
    // The file crash lines go to (the diagnostic log file), fixed at installation; empty before.
    static QString logFilePath();
};
