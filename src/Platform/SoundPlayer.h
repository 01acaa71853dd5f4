#pragma once

#include <QString>

// Plays short event sounds from the desktop's sound theme.
class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;

    // Plays the named freedesktop sound-theme event ("camera-shutter") without waiting for it.
    // A desktop without the sound, a theme or a sound server stays silent; nothing is reported.
    virtual void play(const QString& eventId) = 0;
};
