#pragma once

#include <atomic>
#include <chrono>
#include <functional>

// Captures whose picture exists only in memory while their save waits on something, the name
// prompt above all. A quit lets them be written before the process ends. Main thread only, but
// for writesUnderWay.
class PendingSaves {
public:
    // Held from before the wait until the file is written or its save has failed.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };

    static int count();
    // After the event loop has ended: runs events until no save is held any more, for at most the
    // bound. False when one was still held then.
    static bool finishAtQuit(std::chrono::milliseconds bound);

    // At a quit: runs a file write on a thread of its own and waits for it at most the bound, so
    // that a disk that stops answering holds only that thread. On the main thread the wait runs
    // events other than the user's, so the rest of the quit (the recording's finish above all)
    // goes on meanwhile. True when it finished in time. The write handles its own
    // failures; what it shares with the caller it must own a share of, as it may outlive the wait.
    static bool writeWithin(std::function<void()> write, std::chrono::milliseconds bound);
    static constexpr std::chrono::milliseconds writeBoundAtQuit{2000};
    // A write given up on may still be running: the process must then end without its exit
    // handlers, which would pull the writer's objects from under it. Any thread.
    static bool writesUnderWay();

private:
    static int s_count;
    static std::atomic<int> s_writes;
};
