#pragma once

#include <QList>
#include <QString>

#include <memory>

// The microphones the sound server offers, for the settings window's picker. Monitors (which
// replay an output) are never listed: a recording would not take them for a microphone either.
class MicrophoneList {
public:
    struct Microphone {
        // The source name a recording's microphone capture opens.
        QString id;
        // The server's description of the source, as the user knows it.
        QString name;
        bool operator==(const Microphone&) const = default;
    };

    virtual ~MicrophoneList() = default;

    // Asks the server; blocks for up to a few seconds, so call it off the main thread. Empty when
    // no server answers.
    virtual QList<Microphone> microphones() const = 0;

    // The PulseAudio client (also served by PipeWire's pulse server).
    static std::shared_ptr<MicrophoneList> create();
};
