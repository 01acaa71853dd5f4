#pragma once

#include "Platform/MicrophoneList.h"

#include <chrono>

// Lists the PulseAudio sources that are not monitors, in the server's order, on a short-lived
// connection of its own. Never starts a sound server.
class PulseMicrophoneList final : public MicrophoneList {
public:
    struct Query {
        QList<Microphone> microphones;
        // The server listed its sources in time.
        bool answered = false;
        // The server turned the connection away.
        bool refused = false;
    };

    QList<Microphone> microphones() const override;

    // One listing that gives up after the timeout; blocks the caller.
    static Query query(std::chrono::milliseconds timeout);
};
