#pragma once

// Records a fixed set of test movies from the command line, prints a line per case and exits
// with 0 when all passed, 2 otherwise. Runs without the app's interface and never touches the
// user's stored settings.
class RecordingSelfTest {
public:
    // Never returns: the process ends with the self test's status.
    [[noreturn]] static void runStandaloneAndExit(int argc, char** argv);
};
