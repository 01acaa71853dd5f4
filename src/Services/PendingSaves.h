#pragma once

#include <chrono>

// Captures whose picture exists only in memory while their save waits on something, the name
// prompt above all. A quit lets them be written before the process ends. Main thread only.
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

private:
    static int s_count;
};
