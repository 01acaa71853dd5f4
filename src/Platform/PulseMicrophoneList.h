#pragma once

#include "Platform/MicrophoneList.h"

// Lists the PulseAudio sources that are not monitors, in the server's order, on a short-lived
// connection of its own. Never starts a sound server.
class PulseMicrophoneList final : public MicrophoneList {
public:
    QList<Microphone> microphones() const override;
};
