#pragma once

#include "Utilities/QuitPhase.h"

// The app is quitting for the life of a test: from a termination signal (nobody can answer), or,
// with eventLoopEnded, past its event loop. The app is back to running afterwards.
class ScopedQuit {
public:
    explicit ScopedQuit(bool eventLoopEnded = false)
    {
        if (eventLoopEnded) {
            QuitPhase::endEventLoop();
        } else {
            QuitPhase::beginUnattended();
        }
    }
    ~ScopedQuit() { QuitPhase::resetForTests(); }
    ScopedQuit(const ScopedQuit&) = delete;
    ScopedQuit& operator=(const ScopedQuit&) = delete;
};
