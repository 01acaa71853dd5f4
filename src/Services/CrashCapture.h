#pragma once

// Writes a line with the call stack to the diagnostic log when the process dies of a fatal
// signal or an uncaught exception.
class CrashCapture {
public:
    static void install();
};
