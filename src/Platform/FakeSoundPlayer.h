#pragma once

#include "Platform/SoundPlayer.h"

#include <QStringList>

// Remembers the sounds asked for instead of playing them.
class FakeSoundPlayer final : public SoundPlayer {
public:
    void play(const QString& eventId) override { played.append(eventId); }

    QStringList played;
};
