#pragma once

#include "Platform/SoundPlayer.h"

struct ca_context;

// Event sounds through libcanberra, which looks the event up in the freedesktop sound theme.
class CanberraSoundPlayer final : public SoundPlayer {
public:
    CanberraSoundPlayer() = default;
    ~CanberraSoundPlayer() override;
    CanberraSoundPlayer(const CanberraSoundPlayer&) = delete;
    CanberraSoundPlayer& operator=(const CanberraSoundPlayer&) = delete;

    void play(const QString& eventId) override;

private:
    // Made on the first sound, so a run that never plays one never talks to a sound server.
    ca_context* m_context = nullptr;
    bool m_unavailable = false;
};
