#pragma once

// How far a quit of this process has come, for the work that would otherwise ask someone something
// or open a window. Once nobody can answer (a termination signal has come, or the event loop has
// ended, whatever ended it), a question or an alert would wait for nobody and a window would show
// after the app is gone: such work answers itself and goes to the log instead. Read from any thread;
// moved on from the main thread only, and never back.
class QuitPhase {
public:
    QuitPhase() = delete;

    // A termination signal asked the app to end: nobody is there to answer.
    static void beginUnattended();
    // The event loop has returned; only the quit's own bounded waits run events from here.
    static void endEventLoop();

    // The display server has gone (the session ended without asking, or the server crashed): no
    // event may run from here, as each pass of the event loop would meet the broken connection, and
    // no window can be touched. Nobody can answer either.
    static void loseDisplay();

    static bool nobodyCanAnswer();
    static bool eventLoopEnded();
    static bool displayLost();

    // Back to a running app: for tests, which run many quits in one process.
    static void resetForTests();
};
