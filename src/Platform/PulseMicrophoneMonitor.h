#pragma once

#include "Platform/MicrophoneList.h"

#include <functional>
#include <memory>

// Keeps what the sound server says about microphones current from a thread of its own: one
// PulseAudio connection that subscribes to source events and lists the sources again after each.
// Readers get the last answer at once, so a slow, stuck or absent server never holds them up. A
// lost connection is tried again every few seconds. Never starts a sound server.
class PulseMicrophoneMonitor final {
public:
    struct Snapshot {
        // The server listed its sources at least once on the current connection.
        bool answered = false;
        // The server turned the connection away.
        bool refused = false;
        // No server could be reached on the last try.
        bool unreachable = false;
        // Its sources that are not monitors, in the server's order.
        QList<MicrophoneList::Microphone> microphones;
        bool operator==(const Snapshot&) const = default;
    };

    // server: a PulseAudio server address ("unix:/path"); empty for the session's own.
    explicit PulseMicrophoneMonitor(const QString& server = {});
    ~PulseMicrophoneMonitor();
    PulseMicrophoneMonitor(const PulseMicrophoneMonitor&) = delete;
    PulseMicrophoneMonitor& operator=(const PulseMicrophoneMonitor&) = delete;

    // Never blocks on the server.
    Snapshot snapshot() const;
    // Called on the monitor's thread after the snapshot changed. Once a new function (or none)
    // is set, the old one is never called again.
    void setOnChanged(std::function<void()> changed);

    struct Private;

private:
    std::unique_ptr<Private> d;
};
